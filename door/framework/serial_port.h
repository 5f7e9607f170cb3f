// The door's side of the caller's line: opening the port, sending,
// reading keys, watching the carrier.  When the line finds the call over
// (the carrier gone, the caller's time up, nothing taken for the
// inactivity limit) it reports it to EndCall (door.h) and does not act on
// it itself: closing the door is the business of the top of the framework.
//
// In local mode (portSpeed 1) every operation here does nothing and the
// carrier counts as present.
//
// Output stays in the transmit ring until the door waits for the caller
// (a count of his keys waiting, a wait for time to pass; the read of a key
// leaves it to the wait that follows when none came, so a page goes out
// with its cursor move), the ring fills, the line is handed over or closed
// (WaitOutputSent), or it has waited kOutputDelayMs by the end of a text:
// a screenful goes out in one write rather than one per row.
#pragma once

#include <string>
#include <string_view>

namespace keld {

struct Door;

// Opens the caller's line for a remote caller (drop file's port, rate and
// line format, the IRQ and ADDR options accepted and ignored).
void OpenCommPort(Door& door, const std::string& irqOption,
                  const std::string& addressOption);
// Closes the line, restoring it (flow control off first).
void CloseCommPort(Door& door);

// True while the caller is connected (always true with carrierWatchOff and
// in local mode).
bool CarrierPresent(Door& door);

// Output queued this long (the door's clock) is sent at the end of the
// next text, so a door busy between texts still shows its progress.
constexpr int kOutputDelayMs = 25;

// One text for the caller (a coded text, a positioned text, a row of
// rub-outs) from its start to End(): SendToCaller inside it leaves out its
// carrier check, and End() of the outermost text looks at the carrier
// once (gone: EndCall) and sends the ring's bytes when they
// have waited kOutputDelayMs.  A text left by an exception just closes.
struct CallerText {
  explicit CallerText(Door& door);
  ~CallerText();
  CallerText(const CallerText&) = delete;
  CallerText& operator=(const CallerText&) = delete;
  void End();
  // End() without the look at the carrier, for a text that the door's key
  // poll (GetCallerKey and its kin, which look at the line anyway) comes
  // right before or after with nothing waited for in between: a carrier
  // lost meanwhile is seen by that poll or the next look, as if it had
  // gone just after the text.
  void EndAtKeyPoll();

  Door& door;
  bool ended = false;

 private:
  void Finish(bool look);
};

// Output that goes to the caller as it stands, from construction to
// destruction: the sysop's display files, chat, the echo of typed keys.
// Everything else an ANSI caller gets is sent in the fewest bytes that
// give the same screen (door/framework/caller_screen.h); what that still
// owes (blanks, the cursor's place) goes out before such output, before
// every wait for the caller and before the line is handed over.
struct PassThroughText {
  explicit PassThroughText(Door& door);
  ~PassThroughText();
  PassThroughText(const PassThroughText&) = delete;
  PassThroughText& operator=(const PassThroughText&) = delete;
  Door& door;
};
// Rows drawn over rows much like them, from construction to destruction
// (when `on`): an ANSI caller is not sent again the end of a stretch of
// text that his screen shows already (CallerScreen::PutShownEnds).
struct ShownEndsText {
  ShownEndsText(Door& door, bool on);
  ~ShownEndsText();
  ShownEndsText(const ShownEndsText&) = delete;
  ShownEndsText& operator=(const ShownEndsText&) = delete;
  Door& door;
  bool on;
};
// A text the door writes again and again at one place while it works (a
// running count), from construction to destruction: an ANSI caller gets
// only its latest value, and of that only the characters his screen does
// not show already, at most kLiveTextMs of the door's clock after the
// first value that waits, and always before any other output and before
// the door waits for him or hands the line over.  A slow line so carries
// the count the caller reads, not every step of it; the sysop's screen
// shows every value.  Each value must cover every cell the one before it
// did (a number that only grows).
constexpr int kLiveTextMs = 250;
struct LiveText {
  LiveText(Door& door, int row, int column);
  ~LiveText();
  LiveText(const LiveText&) = delete;
  LiveText& operator=(const LiveText&) = delete;
  Door& door;

 private:
  int exceptions;  // in flight at construction: one more leaves quietly
};

// Another program had the line (the Zmodem sender): nothing is known of
// the caller's terminal any more.
void ForgetCallerScreen(Door& door);

// Queues bytes for the caller through the driver's transmit ring, without
// a carrier check (the coded-text scanner sends plain characters so).  A
// full ring is waited for as SendToCaller does, watching carrier and clock.
void DriverSend(Door& door, std::string_view bytes);
// The caller output proper: carrier check, then the bytes queued, waiting
// for room in the transmit ring while the carrier holds.  The wait ends
// the call when the caller's time is up or the line has taken nothing for
// inputTimeoutSeconds; from then on the caller's output is dropped.
// Nothing happens in local mode.
void SendToCaller(Door& door, std::string_view bytes);
// SendToCaller of AnsiCursorSequence(row, column) and of
// AnsiColourSequence(foreground, background), the same bytes to the
// caller; an ANSI caller's terminal model takes them as values.
void SendCursorToCaller(Door& door, int row, int column);
void SendColourToCaller(Door& door, int foreground, int background);
// Waits until everything queued has gone out (or the carrier is lost).
void WaitOutputSent(Door& door);
// Sends queued output as far as the line takes it now, without waiting.
void FlushCallerOutput(Door& door);
// Lets `milliseconds` of the door's clock pass while the door waits for a
// key: the queued output is sent first, and the wait ends early as soon
// as the caller's line (or the local keyboard) has a byte, the line takes
// more output or ends, or a hang-up signal comes, so a key is answered at
// once; it wakes for nothing else (a serial port's carrier, which wakes
// no wait, is looked at twice a second).  A manual clock is advanced as
// ClockIdle does.
void AwaitCallerInput(Door& door, int milliseconds);

// Lets `seconds` of the door's clock pass (across midnight too), the
// caller's output going out and the carrier watched meanwhile.
void WaitSeconds(Door& door, int seconds);

// Bytes received and not yet read.
int CallerCharsWaiting(Door& door);
// The next received byte, "" when none.
std::string ReadCallerChar(Door& door);
// A key from the caller, "" when none.
std::string GetCallerKey(Door& door);

// How bytes above 127 reach the caller's terminal (HOST.CFG CHARSET=):
// CP437 as they are, UTF-8 as their characters, or AUTO, decided at
// log-in by asking the terminal.
enum class CallerCharset { kCp437, kUtf8, kAuto };
// The setting's value in any letter case ("" is CP437); false when it is
// none of CP437, UTF-8 (or UTF8), AUTO: CP437 then.
bool ParseCallerCharset(const std::string& value, CallerCharset& charset);
// Sets the remote caller's line to the charset.  AUTO asks an ANSI
// caller's terminal (a glyph in UTF-8, then ESC [ 6 n: a move of one
// column means UTF-8; any other answer, or none within a second of the
// door's clock, CP437).  With UTF-8 the door's output is converted as it
// is queued and his keys as they are read; the Zmodem sender's bytes,
// which the relay hands to the line past the conversion, are never
// touched.
void ChooseCallerCharset(Door& door, CallerCharset charset);

}  // namespace keld
