// The coded-text scanner and the line output built on it.
//
// Plain characters are collected into runs and each run goes out in one
// call, to the caller's transmit ring and to the local model; the runs are
// flushed before every colour sequence and macro, so both sides see the
// bytes in the order of the text.  Each text is one CallerText: the
// carrier is looked at once at its end, and its bytes wait in the ring for
// the next wait for a key (serial_port.h).
#include "door/framework/coded_text.h"

#include <cmath>

#include "common/host/clock.h"
#include "common/text/text.h"
#include "door/framework/both_screens.h"
#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
// The one include of a module above: the macros @MORE@, @WAIT@ and
// @FIRST@ are answered by the string service, which asks the caller
// through the line input, which shows coded text.  A text can so hold a
// prompt; that recursion is the design of both.
#include "door/framework/string_service.h"
#include "door/framework/time_account.h"

namespace keld {

namespace {

bool Remote(const Door& door) { return door.caller.portSpeed != 1; }

int HexValue(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  char c = text[at];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

struct PlainRun {
  Door& door;
  std::string_view text;
  size_t start = 0, length = 0;

  // Characters at..end-1 join the run (they follow it in the text).
  void Add(size_t at, size_t end) {
    if (length == 0) start = at;
    length += end - at;
  }
  void Flush() {
    if (length == 0) return;
    std::string_view run = text.substr(start, length);
    if (Remote(door)) DriverSend(door, run);
    if (door.fw.localDisplayOff != 1) WriteLocal(door, run, 0);
    length = 0;
  }
};

void SendAttribute(Door& door, const char* sequence) {
  if (door.caller.ansiMode != 0) SendToCaller(door, sequence);
}

}  // namespace

std::string CapitaliseName(std::string_view name) {
  std::string s = TrimText(name);
  if (s.empty()) return s;
  auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
  if (isLower(s[0])) s[0] = static_cast<char>(s[0] - 32);
  // A separator capitalises the character after it and that character is
  // passed over, so a second separator right behind the first does not
  // count ("JOHN  SMITH" gives "John  smith"); a separator standing
  // first capitalises nothing (".jr" stays ".jr").
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c != '.' && c != '\'' && c != ' ') {
      if (c >= 'A' && c <= 'Z') s[i] = static_cast<char>(c + 32);
    } else if (i + 1 < s.size()) {
      if (isLower(s[i + 1])) s[i + 1] = static_cast<char>(s[i + 1] - 32);
      ++i;
    }
  }
  return s;
}

void NewLines(Door& door, int count) {
  CallerText out(door);
  for (int i = 0; i < count; ++i) {
    WriteLocal(door, "", 1);
    SendToCaller(door, "\r\n");
  }
  out.End();
}

void RingBell(Door& door) {
  if (door.caller.pageBellFlag == -1) {
    WriteLocal(door, "\a", 0);
  }
  SendToCaller(door, "\a");
}

std::string ExpandMacro(Door& door, std::string_view token) {
  const CallerInfo& c = door.caller;
  if (token == "@BYTESLEFT@") return NumberText(c.bytesLeft, 16);
  if (token == "@BYTELIMIT@") return NumberText(c.byteLimit, 16);
  if (token == "@CITY@") return FixedWidth(c.city, 24);
  if (token == "@DATAPHONE@") return FixedWidth(c.dataPhone, 13);
  if (token == "@DLBYTES@") return NumberText(c.downloadBytes, 16);
  if (token == "@DLFILES@") return NumberText(c.downloads);
  if (token == "@EXPDATE@") return FixedWidth(c.expirationText, 20);
  if (token == "@FIRST@") return StringService(door, "NAME", c.firstName);
  if (token == "@FIRSTU@") return c.firstName;
  if (token == "@HOMEPHONE@") return FixedWidth(c.homePhone, 13);
  if (token == "@KBLEFT@")
    return NumberText(std::floor(c.bytesLeft / 1024), 16);
  if (token == "@LASTDATEON@") return FixedWidth(c.lastDateOn, 20);
  if (token == "@LASTTIMEON@") return FixedWidth(c.lastTimeOn, 5);
  if (token == "@MINLEFT@") return NumberText(MinutesLeft(door));
  if (token == "@NUMTIMESON@") return NumberText(c.timesOn);
  if (token == "@SECURITY@") return NumberText(c.securityLevel);
  if (token == "@TIMELEFT@") return NumberText(MinutesLeft(door));
  if (token == "@UPBYTES@") return NumberText(c.uploadBytes, 16);
  if (token == "@UPFILES@") return NumberText(c.uploads);
  if (token == "@USER@") return c.userName;
  if (token == "@AT@") return "@";
  if (token == "@BOARDNAME@") return door.config.boardName;
  if (token == "@NODE@") return NumberText(c.nodeNumber);
  if (token == "@SYSDATE@") return DateText(door.clock);
  if (token == "@SYSTIME@") return TimeText(door.clock).substr(0, 5);
  if (token == "@BEEP@") {
    RingBell(door);
  } else if (token == "@CLS@") {
    ClearScreens(door);
  } else if (token == "@MORE@") {
    StringService(door, "MORE", "");
  } else if (token == "@WAIT@") {
    StringService(door, "PRES", "");
  }
  return "";
}

std::string Verbatim(std::string_view data) {
  std::string out;
  for (char c : WithoutControlBytes(data)) {
    if (c == '@')
      out += "@AT@";
    else
      out += c;
  }
  return out;
}

std::string ListLineText(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (size_t p = 0; p < line.size(); ++p) {
    if (line[p] == '@' && (p + 1 >= line.size() || line[p + 1] != 'X'))
      out += "@AT@";
    else
      out += line[p];
  }
  return out;
}

void ShowCodedText(Door& door, std::string_view text) {
  CallerText out(door);
  DrawStatusLine(door);
  PlainRun run{door, text};
  const size_t n = text.size();
  for (size_t p = 0; p < n; ++p) {
    if (text[p] != '@') {
      // Up to the next code at once.
      size_t code = text.find('@', p);
      if (code == std::string_view::npos) code = n;
      run.Add(p, code);
      p = code - 1;
      continue;
    }
    run.Flush();
    char next = p + 1 < n ? text[p + 1] : '\0';
    if (next == 'X') {
      char code = p + 2 < n ? text[p + 2] : '\0';
      const int fg = door.fw.currentForeground, bg = door.fw.currentBackground;
      if (code == 'b') {
        SendAttribute(door, "\x1b[5m");
        SetLocalColour(door, fg + 16, bg);
        p += 2;
      } else if (code == 'i') {
        SendAttribute(door, "\x1b[7m");
        SetLocalColour(door, bg, fg);
        p += 2;
      } else if (code == 'n') {
        SendAttribute(door, "\x1b[0m");
        SetLocalColour(door, fg, bg);
        p += 2;
      } else {
        int b = HexValue(text, p + 2), f = HexValue(text, p + 3);
        SetColours(door, f, b);
        p += 3;
      }
    } else if (next == '@') {
      p += 1;
    } else {
      size_t q = text.find('@', p + 1);
      if (q == std::string_view::npos) {
        p += 1;  // a lone "@" and the character after it are dropped
      } else {
        std::string value = ExpandMacro(door, text.substr(p, q - p + 1));
        if (!value.empty()) {
          SendToCaller(door, value);
          if (door.fw.localDisplayOff != 1) WriteLocal(door, value, 0);
        }
        p = q;
      }
    }
  }
  run.Flush();
  out.End();
  RefreshLocalScreen(door);
}

namespace {

// What every line output does before its text: its colour, and the time
// warnings that are due.
void StartText(Door& door, int colour) {
  SetColours(door, colour, door.fw.currentBackground);
  if (door.fw.warningGuard != "N") {
    door.fw.minutesLeft = MinutesLeft(door);
    if (door.fw.closing == 0) TimeWarnings(door, door.fw.minutesLeft);
  } else {
    door.fw.warningGuard = "Y";
  }
}

}  // namespace

void DisplayText(Door& door, std::string_view text, int bell, int lineEnds,
                 int colour) {
  CallerText out(door);
  StartText(door, colour);
  ShowCodedText(door, text);
  if (bell == 1) RingBell(door);
  if (lineEnds > 0) NewLines(door, lineEnds);
  out.End();
  if (bell == 1 || lineEnds > 0) RefreshLocalScreen(door);
}

void DisplayColouredText(Door& door, std::span<const ColouredText> parts,
                         int colour) {
  CallerText out(door);
  StartText(door, colour);
  {
    // As ShowCodedText takes "@Xbf" and the plain text after it.
    CallerText text(door);
    DrawStatusLine(door);
    for (const ColouredText& part : parts) {
      SetColours(door, part.foreground, part.background);
      if (part.text.empty()) continue;
      if (Remote(door)) DriverSend(door, part.text);
      if (door.fw.localDisplayOff != 1) WriteLocal(door, part.text, 0);
    }
    text.End();
    RefreshLocalScreen(door);
  }
  out.End();
}

std::string StripCodes(Door& door, std::string_view text) {
  std::string result;
  const size_t n = text.size();
  for (size_t p = 0; p < n; ++p) {
    if (text[p] != '@') {
      result += text[p];
      continue;
    }
    char next = p + 1 < n ? text[p + 1] : '\0';
    if (next == 'X') {
      char code = p + 2 < n ? text[p + 2] : '\0';
      p += (code == 'b' || code == 'i' || code == 'n') ? 2 : 3;
    } else if (next == '@') {
      p += 1;
    } else {
      size_t q = text.find('@', p + 1);
      if (q == std::string_view::npos) {
        p += 1;
      } else {
        result += ExpandMacro(door, text.substr(p, q - p + 1));
        p = q;
      }
    }
  }
  return result;
}

namespace {

// The order of the warnings: each is given once, and never after a later
// one (minutes given back by a credit do not repeat a warning).
int WarningRank(int lastWarning) {
  switch (lastWarning) {
    case 5:
      return 1;
    case 3:
      return 2;
    case 1:
      return 3;
    case 99:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

void TimeWarnings(Door& door, int minutesLeft) {
  struct Warning {
    int minutes;
    const char* text;
  };
  static constexpr Warning kWarnings[] = {
      {5, "You have 5 minutes remaining."},
      {3, "You have 3 minutes remaining."},
      {1, "You have 1 minute remaining."},
  };
  FrameworkState& fw = door.fw;
  for (const Warning& w : kWarnings) {
    if (minutesLeft != w.minutes) continue;
    if (WarningRank(fw.warningsGiven) >= WarningRank(w.minutes)) continue;
    fw.warningGuard = "N";
    NewLines(door, 1);
    DisplayText(door, w.text, 1, 1, 12);
    fw.warningsGiven = w.minutes;
  }
  if (minutesLeft <= 0 && fw.warningsGiven != 99) {
    NewLines(door, 2);
    fw.warningGuard = "N";
    fw.warningsGiven = 99;
    DisplayText(door, "Sorry, but your time is up!", 1, 1, 12);
    EndCall(door, CallEnd::kTimeUp);
  }
}

}  // namespace keld
