// The sysop's terminal: renderer of the local screen model and decoder of
// the local keyboard.
//
// Rendering: the console remembers what the terminal shows (`shown`, the
// cursor after the last character drawn, the attribute last set) and sends
// only the cells that differ, an attribute only when it differs from the
// one in force, and all of a frame in one write.  Autowrap is switched off
// while the console is open, so drawing column 80 of row 25 never scrolls
// the terminal; the cursor position after a character in column 80 counts
// as unknown.  PC colours become ANSI colours: foreground 8-15 as the
// bright colours 90-97, background 0-7 as 40-47, and the blink bit as SGR 5.
//
// Keys: bytes are decoded from tables; a sequence that has begun but not
// ended waits kEscapeWaitMs of clock time, after which its ESC counts as
// the Escape key and the bytes after it as typed.  Function keys, arrows
// and Alt-letters become byte 0 and the PC scan code; Backspace (127) is
// byte 8; UTF-8 characters become their CP437 byte or are dropped; byte 0
// (Ctrl-Space) is dropped, since alone it would look like half an
// extended key.
#include "door/framework/local_console.h"

// The console sets the terminal's modes and writes to it directly: it is
// the one place that drives the sysop's terminal.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "common/host/clock.h"
#include "common/text/text.h"

namespace keld {
namespace {

// ---- output
// -------------------------------------------------------------------

// PC colour to ANSI colour number (red and blue, cyan and brown swap).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) {
  char digits[12];
  auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
}

void AppendMove(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
}

void AppendAttribute(std::string& out, uint8_t attr) {
  int foreground = attr & 0x0F;
  out += "\x1b[0";
  if (attr & 0x80) out += ";5";
  out += ';';
  AppendNumber(out, (foreground >= 8 ? 90 : 30) + kPcToAnsi[foreground & 7]);
  out += ';';
  AppendNumber(out, 40 + kPcToAnsi[(attr >> 4) & 7]);
  out += 'm';
}

// Writes to the terminal wait this long while it is full; a terminal that
// cannot take a frame within it is given up on for that frame (the next
// one draws what still differs).
constexpr int kTerminalRoomWaitMs = 1000;

// ---- keys
// ---------------------------------------------------------------------

struct KeySequence {
  std::string_view bytes;
  uint8_t scan;
};

// xterm and VT sequences, and the Linux console's ESC [ [ A-E for F1-F5.
// No sequence is the beginning of another.
constexpr KeySequence kKeySequences[] = {
    {"\x1bOP", 0x3B},   {"\x1bOQ", 0x3C},   {"\x1bOR", 0x3D},
    {"\x1bOS", 0x3E},   {"\x1b[11~", 0x3B}, {"\x1b[12~", 0x3C},
    {"\x1b[13~", 0x3D}, {"\x1b[14~", 0x3E}, {"\x1b[15~", 0x3F},
    {"\x1b[17~", 0x40}, {"\x1b[18~", 0x41}, {"\x1b[19~", 0x42},
    {"\x1b[20~", 0x43}, {"\x1b[21~", 0x44}, {"\x1b[23~", 0x85},
    {"\x1b[24~", 0x86}, {"\x1b[[A", 0x3B},  {"\x1b[[B", 0x3C},
    {"\x1b[[C", 0x3D},  {"\x1b[[D", 0x3E},  {"\x1b[[E", 0x3F},
    {"\x1b[A", 0x48},   {"\x1b[B", 0x50},   {"\x1b[C", 0x4D},
    {"\x1b[D", 0x4B},   {"\x1bOA", 0x48},   {"\x1bOB", 0x50},
    {"\x1bOC", 0x4D},   {"\x1bOD", 0x4B},   {"\x1b[H", 0x47},
    {"\x1bOH", 0x47},   {"\x1b[1~", 0x47},  {"\x1b[7~", 0x47},
    {"\x1b[F", 0x4F},   {"\x1bOF", 0x4F},   {"\x1b[4~", 0x4F},
    {"\x1b[8~", 0x4F},  {"\x1b[2~", 0x52},  {"\x1b[3~", 0x53},
    {"\x1b[5~", 0x49},  {"\x1b[6~", 0x51},  {"\x1b[Z", 0x0F},
};

// Scan codes of the Alt key with a letter A-Z.
constexpr uint8_t kAltLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
// Alt with 1-9, 0, "-" and "=".
constexpr std::string_view kAltDigitKeys = "1234567890-=";
constexpr uint8_t kAltDigitFirstScan = 0x78;

// Longest unknown sequence skipped as one key.
constexpr size_t kMaxKeySequence = 32;

// Alt scan code of the byte after ESC, 0 when it has none.
uint8_t AltScan(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') return kAltLetterScan[ch - 'a'];
  if (ch >= 'A' && ch <= 'Z') return kAltLetterScan[ch - 'A'];
  size_t digit = kAltDigitKeys.find(static_cast<char>(ch));
  if (ch != 0 && digit != std::string_view::npos)
    return static_cast<uint8_t>(kAltDigitFirstScan + digit);
  return 0;
}

void SetExtended(std::string& key, uint8_t scan) {
  key.assign(1, '\0');
  key.push_back(static_cast<char>(scan));
}

// Decodes the key at the start of rest (which begins with ESC).  Returns
// the bytes used, 0 to wait for more; key "" means the bytes are dropped.
size_t DecodeEscape(std::string_view rest, bool timedOut, std::string& key) {
  bool beginsLonger = false;
  for (const KeySequence& k : kKeySequences) {
    if (rest.starts_with(k.bytes)) {
      SetExtended(key, k.scan);
      return k.bytes.size();
    }
    if (k.bytes.starts_with(rest)) beginsLonger = true;
  }
  if (rest.size() == 1 || beginsLonger) {
    if (!timedOut) return 0;
    // Alt-O looks like the start of F1-F4 until the time runs out.
    if (rest.size() == 2 && AltScan(static_cast<uint8_t>(rest[1])) != 0) {
      SetExtended(key, AltScan(static_cast<uint8_t>(rest[1])));
      return 2;
    }
    key = "\x1b";
    return 1;
  }
  uint8_t second = static_cast<uint8_t>(rest[1]);
  if (second == '[' || second == 'O') {
    // A sequence we do not know (a modified key, a report): skip it whole.
    size_t i = 2;
    while (i < rest.size() && i < kMaxKeySequence &&
           static_cast<uint8_t>(rest[i]) >= 0x20 &&
           static_cast<uint8_t>(rest[i]) <= 0x3F)
      ++i;
    if (i >= kMaxKeySequence) {
      key.clear();  // endless: dropped
      return i;
    }
    if (i == rest.size()) {
      if (!timedOut) return 0;  // may still end
    } else if (rest[i] >= 0x40 && rest[i] <= 0x7E) {
      key.clear();
      return i + 1;
    }
    // Not a sequence after all: keys typed quickly after ESC.
  }
  if (uint8_t scan = AltScan(second)) {
    SetExtended(key, scan);
    return 2;
  }
  key = "\x1b";  // Escape, and the next byte is a key of its own
  return 1;
}

// One UTF-8 character at the start of rest, as its CP437 byte.
size_t DecodeUtf8(std::string_view rest, bool timedOut, std::string& key) {
  key.clear();
  uint8_t lead = static_cast<uint8_t>(rest[0]);
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0) return 1;  // not a lead byte
  for (size_t i = 1; i < length; ++i) {
    if (i >= rest.size()) return timedOut ? i : 0;
    if ((static_cast<uint8_t>(rest[i]) & 0xC0) != 0x80) return i;  // broken
  }
  uint8_t ch;
  if (Cp437FromUtf8(rest.substr(0, length), ch))
    key.assign(1, static_cast<char>(ch));
  return length;
}

size_t DecodeKey(std::string_view rest, bool timedOut, std::string& key) {
  uint8_t b = static_cast<uint8_t>(rest[0]);
  if (b == 0x1B) return DecodeEscape(rest, timedOut, key);
  if (b >= 0x80) return DecodeUtf8(rest, timedOut, key);
  if (b == 0)
    key.clear();
  else
    key.assign(1, b == 127 ? '\b' : static_cast<char>(b));
  return 1;
}

void QueueKey(LocalConsole& console, const std::string& key) {
  if (!key.empty() && console.keys.size() < kMaxLocalKeys)
    console.keys.push_back(key);
}

void DecodePending(LocalConsole& console, int64_t nowMs) {
  std::string& pending = console.pendingBytes;
  bool timedOut = nowMs - console.pendingSinceMs >= kEscapeWaitMs;
  size_t pos = 0;
  std::string key;
  while (pos < pending.size()) {
    size_t used =
        DecodeKey(std::string_view(pending).substr(pos), timedOut, key);
    if (used == 0) break;  // the rest is the start of a sequence
    QueueKey(console, key);
    pos += used;
  }
  pending.erase(0, pos);
  // What is left arrived with the latest bytes.
  if (pos > 0 && !pending.empty()) console.pendingSinceMs = nowMs;
}

}  // namespace

bool OpenLocalConsole(LocalConsole& console, int inFd, int outFd) {
  console.active = false;
  console.savedModeValid = false;
  if (inFd < 0 || outFd < 0 || !isatty(inFd) || !isatty(outFd)) return false;
  struct termios mode;
  if (tcgetattr(inFd, &mode) != 0) return false;
  console.savedMode = mode;
  // Raw: every key reaches us as it is (Ctrl-C too), nothing is echoed,
  // and output goes out unchanged so that CR and LF are ours to send.
  mode.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  mode.c_oflag &= ~OPOST;
  mode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag &= ~(CSIZE | PARENB);
  mode.c_cflag |= CS8;
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(inFd, TCSANOW, &mode) != 0) return false;
  console.savedModeValid = true;
  console.inFd = inFd;
  console.outFd = outFd;
  console.active = true;
  console.shownValid = false;
  console.pendingBytes.clear();
  WriteAll(outFd, "\x1b[0m\x1b[?7l\x1b[2J\x1b[H", kTerminalRoomWaitMs);
  return true;
}

void CloseLocalConsole(LocalConsole& console) {
  if (!console.active) return;
  WriteAll(console.outFd, "\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n",
           kTerminalRoomWaitMs);
  if (console.savedModeValid)
    tcsetattr(console.inFd, TCSADRAIN, &console.savedMode);
  console.savedModeValid = false;
  console.active = false;
  console.shownValid = false;
}

bool LendLocalConsole(LocalConsole& console) {
  if (!console.active) return false;
  WriteAll(console.outFd, "\x1b[0m\x1b[?7h\x1b[?25h\x1b[2J\x1b[H",
           kTerminalRoomWaitMs);
  if (tcgetattr(console.inFd, &console.lentMode) != 0) return false;
  if (console.savedModeValid)
    tcsetattr(console.inFd, TCSADRAIN, &console.savedMode);
  return true;
}

void TakeBackLocalConsole(LocalConsole& console) {
  // Taking the terminal back is asked with SIGTTOU blocked, or the request
  // would stop us.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  if (tcgetpgrp(console.inFd) != getpgrp()) tcsetpgrp(console.inFd, getpgrp());
  tcsetattr(console.inFd, TCSADRAIN, &console.lentMode);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  WriteAll(console.outFd, "\x1b[0m\x1b[?7l\x1b[2J\x1b[H", kTerminalRoomWaitMs);
  console.shownValid = false;  // the program drew over everything
}

void RenderLocalScreen(LocalConsole& console, LocalScreen& screen) {
  // Every row is compared with what is shown (cheap, and safe against a
  // change that forgot its dirty bit); dirtyRows only has to be cleared.
  screen.dirtyRows = 0;
  if (!console.active) {
    console.shownBells = screen.bells;
    return;
  }
  std::string& out = console.frame;
  out.clear();
  bool all = !console.shownValid;
  if (all) {
    console.shownAttr = -1;
    console.shownRow = 0;
  }
  for (int r = 1; r <= kScreenRows; ++r) {
    const Cell* cells = screen.cells[r - 1];
    Cell* shownCells = console.shown[r - 1];
    if (!all && std::equal(cells, cells + kScreenColumns, shownCells)) continue;
    for (int c = 1; c <= kScreenColumns; ++c) {
      const Cell& cell = cells[c - 1];
      if (!all && cell == shownCells[c - 1]) continue;
      if (console.shownRow != r || console.shownColumn != c)
        AppendMove(out, r, c);
      if (cell.attr != console.shownAttr) {
        AppendAttribute(out, cell.attr);
        console.shownAttr = cell.attr;
      }
      out += Cp437ToUtf8(cell.ch);
      shownCells[c - 1] = cell;
      console.shownRow = c < kScreenColumns ? r : 0;
      console.shownColumn = c + 1;
    }
  }
  const ScreenWindow& w = screen.windows[screen.activeWindow == 2 ? 1 : 0];
  if (console.shownRow != w.row || console.shownColumn != w.column) {
    AppendMove(out, w.row, w.column);
    console.shownRow = w.row;
    console.shownColumn = w.column;
  }
  if (all || screen.cursorVisible != console.shownCursorVisible) {
    out += screen.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    console.shownCursorVisible = screen.cursorVisible;
  }
  if (screen.bells > console.shownBells) out += '\a';
  console.shownBells = screen.bells;
  console.shownValid = true;
  if (!out.empty() && !WriteAll(console.outFd, out, kTerminalRoomWaitMs))
    console.shownValid = false;  // unknown what arrived: redraw next time
}

void PollLocalKeyboard(LocalConsole& console, const Clock& clock) {
  int64_t now = ClockNowMs(clock);
  std::string_view none;
  if (console.active) {
    char buffer[256];
    // Bounded, so a flood of input cannot keep the door here.
    for (int reads = 0; reads < 16; ++reads) {
      pollfd p{console.inFd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
      ssize_t n = read(console.inFd, buffer, sizeof buffer);
      if (n <= 0) break;
      FeedLocalKeyboard(console,
                        std::string_view(buffer, static_cast<size_t>(n)), now);
    }
  }
  // Also gives up a waiting sequence whose time ran out.
  FeedLocalKeyboard(console, none, now);
}

void FeedLocalKeyboard(LocalConsole& console, std::string_view bytes,
                       int64_t nowMs) {
  if (console.pendingBytes.empty()) console.pendingSinceMs = nowMs;
  console.pendingBytes.append(bytes);
  DecodePending(console, nowMs);
}

std::string NextLocalKey(LocalConsole& console) {
  if (console.keys.empty()) return "";
  std::string key = std::move(console.keys.front());
  console.keys.pop_front();
  return key;
}

void InjectLocalKeys(LocalConsole& console, const std::string& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == '\0' && i + 1 < keys.size()) {
      console.keys.push_back(keys.substr(i, 2));
      ++i;
    } else {
      console.keys.push_back(keys.substr(i, 1));
    }
  }
}

}  // namespace keld
