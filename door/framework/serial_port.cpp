// The door's side of the caller's line, reached through its LineDevice
// (door/framework/caller_line.h): the host's serial driver for a caller.
//
// Output is queued into the driver's transmit ring and goes out in batches:
// when the ring fills, whenever input is counted (the receive count pumps
// the line both ways) or waited for (AwaitCallerInput), before the line is
// handed over or closed (WaitOutputSent), and at the end of a text once it
// has waited kOutputDelayMs.  A send that finds the ring full waits for
// room, and that wait watches the carrier and the clock: a caller who stops
// reading cannot keep the door past his time, past the inactivity limit,
// or past a dropped carrier.  Once such a caller's output can no longer be
// delivered it is dropped (the local screen still shows everything), so
// the close of the door, which itself sends the farewell, always runs to
// its end.
//
// The carrier is looked at before each output outside a text, once at the
// end of a text (CallerText), and on every read of the caller's keys.  A
// key poll makes that look and its pump of the line one look at it: the
// poll that watches the carrier also says whether anything was received,
// and only then is the line read.  A text right beside a key poll (the
// prompt and the cursor moves of an input) leaves its look to the poll.
#include "door/framework/serial_port.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "common/host/clock.h"
#include "common/host/descriptors.h"
#include "common/host/serial_device.h"
#include "common/text/cp437.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/framework/time_account.h"

namespace keld {

namespace {

// How long one round of waiting for the line lets the clock run.
constexpr int kWaitRoundMs = 10;
// The longest a wait for a key sleeps (real time) on a serial port
// without a look at its carrier.
constexpr int kCarrierRoundMs = 500;
constexpr int kSecondsPerDay = 86400;

bool Remote(const Door& door) { return door.caller.portSpeed != 1; }

// A failure while opening the line: shown locally and, when no terminal
// shows the local screen, on standard error for the BBS's log (with what
// the host knows about the device); then the program ends.
[[noreturn]] void EndAtOpen(Door& door, const std::string& text,
                            const std::string& detail) {
  WriteLocal(door, text, 1);
  RefreshLocalScreen(door);
  if (!door.console.active) {
    std::fprintf(stderr, "keldoor: %s%s%s\n", text.c_str(),
                 detail.empty() ? "" : ": ", detail.c_str());
  }
  throw ProgramEnd{0};
}

// The driver's form of a rate: 38400, 76800 and 115200 as minus the rate
// in hundreds, other rates as their low 16 bits.  The 16-bit form would
// turn every other rate above 32767 into a wrong one (57600 into -7936,
// no rate at all), so those go to the host driver whole: it takes every
// rate the serial interface offers.
long DriverRate(long speed) {
  switch (speed) {
    case 38400:
      return -384;
    case 76800:
      return -768;
    case 115200:
      return -1152;
    default:
      break;
  }
  if (speed > 32767) return speed;
  return static_cast<int16_t>(static_cast<uint16_t>(speed & 0xFFFF));
}

// ---- Received bytes (none without a line) --------------------------------

// `pumped`: the line was pumped by the key poll's look at the carrier.
int BytesWaiting(Door& door, int* error, bool pumped) {
  LineDevice* line = door.line.device.get();
  *error = 0;
  if (!line) return 0;
  if (pumped) return line->ReceiveWaiting();
  return line->ReceiveCount(error);
}

char TakeByte(Door& door) {
  LineDevice* line = door.line.device.get();
  char byte = 0;
  if (line) line->Take(byte);
  return byte;
}

// How long the start of what may be a cursor-position report is held
// before it counts as keys.
constexpr int kReportHoldMs = 500;

// Where `part` stands as a cursor-position report, ESC [ row ; column R
// with one to four digits each: whole, a start of one, or none.
enum class ReportShape { kWhole, kStart, kNone };
ReportShape ShapeOfReport(std::string_view part) {
  size_t at = 0;
  if (at == part.size()) return ReportShape::kStart;
  if (part[at++] != '\x1b') return ReportShape::kNone;
  if (at == part.size()) return ReportShape::kStart;
  if (part[at++] != '[') return ReportShape::kNone;
  for (int number = 0; number < 2; ++number) {
    size_t digits = 0;
    while (at < part.size() && part[at] >= '0' && part[at] <= '9') {
      ++at;
      if (++digits > 4) return ReportShape::kNone;
    }
    if (at == part.size()) return ReportShape::kStart;
    if (digits == 0) return ReportShape::kNone;
    if (part[at++] != (number == 0 ? ';' : 'R')) return ReportShape::kNone;
  }
  return at == part.size() ? ReportShape::kWhole : ReportShape::kNone;
}

// One byte from the line through the report filter.
void FilterByte(Door& door, char byte) {
  CallerLine& line = door.line;
  if (line.reportPart.empty() && byte != '\x1b') {
    line.keysIn += byte;
    return;
  }
  if (line.reportPart.empty()) line.reportPartSinceMs = ClockNowMs(door.clock);
  line.reportPart += byte;
  switch (ShapeOfReport(line.reportPart)) {
    case ReportShape::kStart:
      return;
    case ReportShape::kWhole: {
      const size_t semicolon = line.reportPart.find(';');
      line.reportRow = std::atoi(line.reportPart.c_str() + 2);
      line.reportColumn = std::atoi(line.reportPart.c_str() + semicolon + 1);
      ++line.reportsSeen;
      line.reportPart.clear();
      return;
    }
    case ReportShape::kNone:
      break;
  }
  // Not a report: what was held is keys, but an ESC that broke it off may
  // start one of its own.
  const char last = line.reportPart.back();
  line.reportPart.pop_back();
  line.keysIn += line.reportPart;
  line.reportPart.clear();
  if (last == '\x1b') {
    line.reportPart = last;
    line.reportPartSinceMs = ClockNowMs(door.clock);
  } else {
    line.keysIn += last;
  }
}

// The count of the caller's keys waiting: what the line has received goes
// through the report filter first.  The LF or NUL that ends the caller's
// last Enter is taken away as soon as it is there.
int KeysWaiting(Door& door, int* error, bool pumped) {
  CallerLine& line = door.line;
  for (int count = BytesWaiting(door, error, pumped); count > 0; --count)
    FilterByte(door, TakeByte(door));
  if (!line.reportPart.empty() &&
      ClockNowMs(door.clock) - line.reportPartSinceMs >= kReportHoldMs) {
    line.keysIn += line.reportPart;
    line.reportPart.clear();
  }
  if (line.afterCr && !line.keysIn.empty()) {
    line.afterCr = false;
    if (line.keysIn[0] == '\n' || line.keysIn[0] == '\0')
      line.keysIn.erase(0, 1);
  }
  return static_cast<int>(line.keysIn.size());
}

// The next of the caller's keys counted by KeysWaiting.
char TakeKey(Door& door) {
  std::string& keys = door.line.keysIn;
  const char key = keys.front();
  keys.erase(0, 1);
  return key;
}

// The look at the carrier (gone: the call is over) and the pump of the
// line in one look at it, where the carrier is watched: a key poll's, or
// a text end's that sends.  True when the line was pumped.
bool LookAndPump(Door& door) {
  LineDevice* line = door.line.device.get();
  if (!line || door.fw.carrierWatchOff == 1) return false;
  if (!(line->WatchAndPump() & kModemCarrier))
    EndCall(door, CallEnd::kCarrierLost);
  return true;
}

// The look of a key read: the same, but the output stays queued.  A read
// that finds no key is followed by a wait, which sends what is queued and
// what the caller's screen is still owed (the cursor's place) in one
// write; sending here would split a page from its cursor move.
bool LookAndReceive(Door& door) {
  LineDevice* line = door.line.device.get();
  if (!line || door.fw.carrierWatchOff == 1) return false;
  if (!(line->WatchAndReceive() & kModemCarrier))
    EndCall(door, CallEnd::kCarrierLost);
  return true;
}

// ---- Waiting for the line -------------------------------------------------

// Waits until the transmit ring has `room` free bytes (kSerialRingSize:
// until everything has gone out).  Each round pumps the line and watches
// the carrier (gone: the carrier-loss shutdown, or while the door closes,
// the rest of its output dropped), the caller's time and the inactivity
// limit (no byte taken by the line for that long).  When the time is up or
// the line stalled, the caller's output is dropped from then on and the
// door closes (the time-up message first when the time is up).  True when
// the room is there, false when the output is being dropped.
bool AwaitLine(Door& door, int room) {
  CallerLine& line = door.line;
  int64_t lastMoveMs = ClockNowMs(door.clock);
  int lastQueued = -1;
  for (;;) {
    if (line.discarding || !line.device) return false;
    const bool pumped = line.device->Pump();
    // The queue also counts what a real port's kernel buffer still holds:
    // a queue that shrinks is progress even when the ring stands still.
    const int queued = line.device->TransmitStatus();
    const bool moved = pumped || (lastQueued >= 0 && queued < lastQueued);
    lastQueued = queued;
    bool ready = room >= kSerialRingSize ? queued == 0
                                         : line.device->TransmitRoom() >= room;
    if (ready) return true;
    if (!CarrierPresent(door)) {
      if (door.fw.closing == 1) {
        line.discarding = true;
        return false;
      }
      EndCall(door, CallEnd::kCarrierLost);
    }
    int64_t now = ClockNowMs(door.clock);
    if (moved) lastMoveMs = now;
    const bool timeUp = MinutesLeft(door) <= 0;
    const bool stalled =
        door.fw.inputTimeoutSeconds > 0 &&
        now - lastMoveMs >=
            static_cast<int64_t>(door.fw.inputTimeoutSeconds) * 1000;
    if (timeUp || stalled) {
      line.discarding = true;
      if (door.fw.closing == 0)
        EndCall(door, timeUp ? CallEnd::kTimeUp : CallEnd::kStalled);
      return false;
    }
    if (!pumped) {
      RefreshLocalScreen(door);
      ClockIdle(door.clock, kWaitRoundMs);
    }
  }
}

// Queues bytes for the caller, waiting for room as often as it takes.
void Queue(Door& door, std::string_view cp437) {
  CallerLine& line = door.line;
  std::string utf8;
  if (line.utf8) utf8 = Cp437TextToUtf8(cp437);
  std::string_view bytes = line.utf8 ? std::string_view(utf8) : cp437;
  // Without a line, or once it is closed, the bytes go nowhere.
  while (!bytes.empty() && !line.discarding && line.device) {
    size_t room = static_cast<size_t>(line.device->TransmitRoom());
    if (room == static_cast<size_t>(kSerialRingSize))
      line.queuedSinceMs = ClockNowMs(door.clock);
    if (room == 0) {
      line.device->Pump();
      if (line.device->TransmitRoom() == 0 && !AwaitLine(door, 1)) return;
      continue;
    }
    size_t n = std::min(room, bytes.size());
    line.device->Send(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (n == room) line.device->Pump();  // the ring is full
  }
}

// An ANSI caller's output goes through the model of his terminal
// (CallerScreen), which sends the same screen in fewer bytes.
bool Encoded(const Door& door) {
  return door.caller.ansiMode == 1 && door.line.device &&
         door.line.device->ModelsScreen();
}

// The running counts that wait (LiveText) go out, in the order they came,
// each as a status text: only its characters the caller's screen does not
// show already.
void SendLiveTexts(Door& door) {
  std::vector<std::pair<int, std::string>> texts;
  texts.swap(door.line.live);
  std::string out;
  for (const auto& text : texts) door.line.screen.PutChanges(text.second, out);
  if (!out.empty()) Queue(door, out);
}

void Send(Door& door, std::string_view bytes) {
  CallerLine& line = door.line;
  if (!Encoded(door)) {
    Queue(door, bytes);
    return;
  }
  if (line.livePlace >= 0) {
    line.liveBytes.append(bytes);
    return;
  }
  if (!line.live.empty()) SendLiveTexts(door);
  std::string out;
  if (line.passThrough > 0)
    line.screen.PassThrough(bytes, out);
  else if (line.shownEnds > 0)
    line.screen.PutShownEnds(bytes, out);
  else
    line.screen.Put(bytes, out);
  if (!out.empty()) Queue(door, out);
}

// What the model still owes (blanks, the cursor's place) goes out: the
// door waits for the caller or hands the line over.
void Settle(Door& door) {
  if (!Remote(door) || !Encoded(door)) return;
  if (!door.line.live.empty()) SendLiveTexts(door);
  std::string out;
  door.line.screen.Settle(out);
  if (!out.empty()) Queue(door, out);
}

}  // namespace

void OpenCommPort(Door& door, const std::string& irqOption,
                  const std::string& addressOption) {
  CallerInfo& c = door.caller;
  CallerLine& line = door.line;
  const int port = c.comPortNumber;
  const int irq = static_cast<int>(NumericValue(Mid(irqOption, 5)));
  const int address = static_cast<int>(NumericValue(Mid(addressOption, 6)));
  if (irq != 0 && address != 0 &&
      SerialSetAddress(line.driver, port, address, irq) != 0) {
    EndAtOpen(door, "Not able to set new IRQ and Address", "");
  }
  if (door.config.lockedSpeed != 0) c.portSpeed = door.config.lockedSpeed;
  const bool sevenBits = c.dataBits == 7;
  std::string detail;
  const std::string setting = SerialLineSetting(door.host, port);
  int code = SerialOpen(line.driver, port, setting, DriverRate(c.portSpeed),
                        sevenBits ? kParityEven : kParityNone, 1,
                        sevenBits ? 7 : 8, &detail);
  if (code == 0) {
    SerialFlowControl(line.driver, port, true);
    line.open = true;
    line.port = port;
    line.device = std::make_unique<SerialLineDevice>(line.driver, port);
    line.afterCr = false;
    line.discarding = false;
    line.screen.Forget();
    return;
  }
  SetLocalColour(door, 12, 0);
  if (code == kSerialBadPort) {
    detail = "COM" + std::to_string(port) + " is no port (COM1 to COM16)";
  } else if (code == kSerialBadRate) {
    detail = "no rate " + PlainNumberText(static_cast<double>(c.portSpeed));
  } else if (detail.empty()) {
    detail = "COM" + std::to_string(port) + "=" + setting;
  }
  EndAtOpen(door, "Error " + NumberText(code) + " opening comm port", detail);
}

void CloseCommPort(Door& door) {
  CallerLine& line = door.line;
  if (!line.open) return;
  SerialFlowControl(line.driver, line.port, false);
  SerialClose(line.driver, line.port);
  line.open = false;
  line.device.reset();
}

bool CarrierPresent(Door& door) {
  if (!Remote(door) || door.fw.carrierWatchOff == 1 || !door.line.device)
    return true;
  return (door.line.device->ModemStatus() & kModemCarrier) != 0;
}

CallerText::CallerText(Door& d) : door(d) { ++door.line.textDepth; }

CallerText::~CallerText() { --door.line.textDepth; }

void CallerText::End() { Finish(true); }

void CallerText::EndAtKeyPoll() { Finish(false); }

void CallerText::Finish(bool look) {
  if (ended) return;
  ended = true;
  CallerLine& line = door.line;
  if (line.textDepth != 1 || !Remote(door)) return;
  const bool send =
      line.device && !line.discarding &&
      line.device->TransmitRoom() < kSerialRingSize &&
      ClockNowMs(door.clock) - line.queuedSinceMs >= kOutputDelayMs;
  if (look) {
    // Output to send: the look at the carrier and the pump in one look at
    // the line, as a key poll makes them.
    const bool pumped = send && LookAndPump(door);
    if (!pumped && !CarrierPresent(door)) EndCall(door, CallEnd::kCarrierLost);
    door.fw.carrierLost = 0;
    if (pumped) return;
  }
  if (send) line.device->Pump();
}

void DriverSend(Door& door, std::string_view bytes) {
  if (!Remote(door)) return;
  Send(door, bytes);
}

void SendToCaller(Door& door, std::string_view bytes) {
  if (!Remote(door)) return;
  if (door.line.textDepth == 0) {
    if (!CarrierPresent(door)) EndCall(door, CallEnd::kCarrierLost);
    door.fw.carrierLost = 0;
  }
  Send(door, bytes);
}

namespace {

// The terminal model's entry for a move or colour when the bytes would
// have gone to Put; false when they go as text.
template <class ByValue>
bool SendByValue(Door& door, ByValue&& byValue) {
  if (!Remote(door)) return true;
  CallerLine& line = door.line;
  if (!Encoded(door) || line.livePlace >= 0 || line.passThrough > 0)
    return false;
  if (line.textDepth == 0) {
    if (!CarrierPresent(door)) EndCall(door, CallEnd::kCarrierLost);
    door.fw.carrierLost = 0;
  }
  if (!line.live.empty()) SendLiveTexts(door);
  std::string out;
  byValue(line.screen, out);
  if (!out.empty()) Queue(door, out);
  return true;
}

}  // namespace

void SendCursorToCaller(Door& door, int row, int column) {
  if (!SendByValue(door, [&](CallerScreen& screen, std::string& out) {
        screen.MoveTo(row, column, out);
      }))
    SendToCaller(door, AnsiCursorSequence(row, column));
}

void SendColourToCaller(Door& door, int foreground, int background) {
  if (foreground < 0 || foreground > 15 || background < 0 || background > 7 ||
      !SendByValue(door, [&](CallerScreen& screen, std::string& out) {
        screen.SetColour(foreground > 7, kAnsiColour[foreground & 7],
                         kAnsiColour[background], out);
      }))
    SendToCaller(door, AnsiColourSequence(foreground, background));
}

PassThroughText::PassThroughText(Door& d) : door(d) { ++door.line.passThrough; }

PassThroughText::~PassThroughText() { --door.line.passThrough; }

ShownEndsText::ShownEndsText(Door& d, bool o) : door(d), on(o) {
  if (on) ++door.line.shownEnds;
}

ShownEndsText::~ShownEndsText() {
  if (on) --door.line.shownEnds;
}

void ForgetCallerScreen(Door& door) { door.line.screen.Forget(); }

// ---- Running counts ---------------------------------------------------

LiveText::LiveText(Door& d, int row, int column)
    : door(d), exceptions(std::uncaught_exceptions()) {
  if (!Remote(door) || !Encoded(door) || door.line.livePlace >= 0 ||
      door.line.passThrough > 0)
    return;
  door.line.livePlace = row * 256 + column;
  door.line.liveBytes.clear();
}

LiveText::~LiveText() {
  CallerLine& line = door.line;
  if (line.livePlace < 0) return;
  const int place = line.livePlace;
  line.livePlace = -1;
  // Left by an exception (the carrier gone, the door closing): nothing
  // more is sent from here.
  if (line.liveBytes.empty() || std::uncaught_exceptions() > exceptions) return;
  const int64_t now = ClockNowMs(door.clock);
  if (line.live.empty()) line.liveSinceMs = now;
  auto same = std::find_if(line.live.begin(), line.live.end(),
                           [&](const auto& t) { return t.first == place; });
  if (same != line.live.end())
    same->second.swap(line.liveBytes);
  else
    line.live.emplace_back(place, std::move(line.liveBytes));
  line.liveBytes.clear();
  if (now - line.liveSinceMs >= kLiveTextMs) SendLiveTexts(door);
}

void WaitOutputSent(Door& door) {
  Settle(door);
  if (!Remote(door) || !door.line.device || door.line.discarding) return;
  AwaitLine(door, kSerialRingSize);
}

void FlushCallerOutput(Door& door) {
  Settle(door);
  CallerLine& line = door.line;
  if (!Remote(door) || !line.device || line.discarding) return;
  // With nothing queued the pump would only read the line, and what the
  // caller typed keeps until his keys are polled.
  if (line.device->TransmitRoom() >= kSerialRingSize) return;
  line.device->Pump();
}

void AwaitCallerInput(Door& door, int milliseconds) {
  if (milliseconds <= 0) return;
  CallerLine& line = door.line;
  // What is owed and queued goes out first.  Nothing is read: the key
  // poll before the wait has just read the line, and the wait itself
  // ends at once for a key that came since.
  Settle(door);
  if (Remote(door) && line.device && !line.discarding &&
      line.device->TransmitRoom() < kSerialRingSize)
    line.device->PumpOut();
  // The keys read already wait.
  char next;
  if (!line.keysIn.empty() || (line.device && line.device->Peek(next)) ||
      !door.console.keys.empty())
    return;
  const int64_t now = ClockNowMs(door.clock);
  auto until = [&](int64_t moment) {
    milliseconds =
        static_cast<int>(std::clamp<int64_t>(moment - now, 1, milliseconds));
  };
  // A held start of a report becomes keys when its time is up, and so
  // does a sequence the local keyboard has begun.
  if (!line.reportPart.empty()) until(line.reportPartSinceMs + kReportHoldMs);
  if (door.console.active && !door.console.pendingBytes.empty())
    until(door.console.pendingSinceMs + kEscapeWaitMs);
  DescriptorWatch watch[3];
  size_t count = 0;
  int inFd = -1, outFd = -1;
  bool endWakes = true;
  if (!door.clock.manual && Remote(door) && line.device &&
      line.device->Fds(inFd, outFd)) {
    watch[count++] = {inFd, false};
    if (!line.discarding && line.device->TransmitRoom() < kSerialRingSize)
      watch[count++] = {outFd, true};
    endWakes = line.device->EndWakesWait();
  }
  if (!door.clock.manual && door.console.active && door.console.inFd >= 0)
    watch[count++] = {door.console.inFd, false};
  if (count == 0) {
    ClockIdle(door.clock, milliseconds);
    return;
  }
  // The same real time as ClockIdle would sleep, rounded up to the next
  // real millisecond: the clock counts whole ones, and a wait that woke
  // before its moment would find it not yet come and sleep again.
  const double rate = door.clock.rate > 0 ? door.clock.rate : 1.0;
  auto ns = static_cast<int64_t>(milliseconds * 1e6 / rate) + 1000000;
  // A serial port's carrier wakes no wait: it is looked at in rounds.
  if (!endWakes) ns = std::min<int64_t>(ns, kCarrierRoundMs * 1000000LL);
  // Nothing: the time passed, or a signal (a hang-up); one that came just
  // before the wait ends it too, rather than being slept through.
  if (WaitForDescriptorsOrHangup(watch, count, ns, SerialHangupSignalled) !=
          WaitEnd::kHungUp ||
      !CarrierPresent(door))
    return;
  // A descriptor that hung up stays "ready".  Where nobody looks at it (a
  // line with the carrier watch off, the sysop's terminal gone) the wait
  // goes on on the others, so that the loop around it does not spin.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (watch[i].hungUp) continue;
    if (watch[i].ready) return;  // a key, or room for the output
    watch[kept++] = watch[i];
  }
  WaitForDescriptorsOrHangup(watch, kept, ns, SerialHangupSignalled);
}

namespace {

// A byte of a UTF-8 caller's keys: a character of several bytes becomes
// its CP437 byte once all its bytes are in ("" until then, and for a
// character CP437 has not got); `more` bytes are waiting behind it.
std::string Cp437KeyOf(Door& door, char key, int more) {
  std::string& part = door.line.utf8Partial;
  const auto byte = static_cast<uint8_t>(key);
  if (byte < 0x80) {
    part.clear();
    return std::string(1, key);
  }
  if ((byte & 0xC0) == 0x80) {
    if (part.empty()) return "";  // a stray continuation byte
  } else {
    part.clear();
    if (Utf8Length(byte) == 0) return "";
  }
  part += key;
  const size_t length =
      static_cast<size_t>(Utf8Length(static_cast<uint8_t>(part[0])));
  const std::string& keys = door.line.keysIn;
  while (part.size() < length && more > 0 && !keys.empty() &&
         (static_cast<uint8_t>(keys.front()) & 0xC0) == 0x80) {
    part += TakeKey(door);
    --more;
  }
  if (part.size() < length) return "";
  uint8_t cp437 = 0;
  const bool known = Cp437FromUtf8(part, cp437);
  part.clear();
  return known ? std::string(1, static_cast<char>(cp437)) : "";
}

// Asks the caller's terminal whether it takes UTF-8: "é" in UTF-8 (C3 A9)
// at the start of a line, then the cursor position.  A terminal of UTF-8
// has moved one column; one of CP437 or Latin-1 has shown a glyph for
// each byte, two columns.  Both bytes are 0xA0 or above, so no 8-bit
// terminal takes either for a control code that moves the cursor less.
// No answer within a second of the door's clock is CP437.  The answer is
// read through the report filter like every later one: keys typed
// meanwhile stay for the first prompt, and an answer that comes late is
// taken out whenever it comes.  The glyph is wiped again.
bool TerminalTakesUtf8(Door& door) {
  SendToCaller(door, "\r\xC3\xA9\x1b[6n");
  const int reportsBefore = door.line.reportsSeen;
  const int64_t end = ClockNowMs(door.clock) + 1000;
  for (int64_t now = ClockNowMs(door.clock);
       now < end && door.line.reportsSeen == reportsBefore;
       now = ClockNowMs(door.clock)) {
    if (CallerCharsWaiting(door) > 0 && door.line.reportsSeen == reportsBefore)
      // Keys typed before the answer: the wait must not end on them.
      ClockIdle(door.clock, 10);
    else if (door.line.reportsSeen == reportsBefore)
      AwaitCallerInput(door, static_cast<int>(end - now));
  }
  SendToCaller(door, "\r\x1b[K");
  return door.line.reportsSeen != reportsBefore && door.line.reportColumn == 2;
}

}  // namespace

bool ParseCallerCharset(const std::string& value, CallerCharset& charset) {
  const std::string v = TrimText(value);
  charset = CallerCharset::kCp437;
  if (v.empty() || EqualsNoCase(v, "CP437")) return true;
  if (EqualsNoCase(v, "UTF-8") || EqualsNoCase(v, "UTF8")) {
    charset = CallerCharset::kUtf8;
    return true;
  }
  if (EqualsNoCase(v, "AUTO")) {
    charset = CallerCharset::kAuto;
    return true;
  }
  return false;
}

void ChooseCallerCharset(Door& door, CallerCharset charset) {
  door.line.utf8 = false;
  door.line.utf8Partial.clear();
  if (!Remote(door)) return;
  if (charset == CallerCharset::kAuto)
    door.line.utf8 = door.caller.ansiMode == 1 && TerminalTakesUtf8(door);
  else
    door.line.utf8 = charset == CallerCharset::kUtf8;
}

int CallerCharsWaiting(Door& door) {
  if (!Remote(door)) return 0;
  const bool pumped = LookAndPump(door);
  int error = 0;
  int count = KeysWaiting(door, &error, pumped);
  door.fw.carrierLost = error;
  return count;
}

std::string ReadCallerChar(Door& door) {
  if (!Remote(door)) return "";
  const bool pumped = LookAndReceive(door);
  door.fw.carrierLost = 0;
  int error = 0;
  int count = KeysWaiting(door, &error, pumped);
  door.fw.carrierLost = error;
  if (count <= 0) return "";
  char key = TakeKey(door);
  door.line.afterCr = key == '\r';
  if (door.line.utf8) return Cp437KeyOf(door, key, count - 1);
  return std::string(1, key);
}

std::string GetCallerKey(Door& door) {
  // CallerCharsWaiting, then ReadCallerChar: ReadCallerChar makes one
  // look at the line for the carrier and the pump of both.
  return ReadCallerChar(door);
}

void WaitSeconds(Door& door, int seconds) {
  const int start = WholeSecondOfDay(door.clock);
  int end = start + seconds;
  // An end after midnight is reached in two steps: first the clock must
  // pass midnight, then the end second.  (Stopping at midnight would cut
  // the wait short; an end of exactly 86400 would never be reached.)
  bool beforeMidnight = end >= kSecondsPerDay;
  if (beforeMidnight) end -= kSecondsPerDay;
  for (;;) {
    int now = WholeSecondOfDay(door.clock);
    if (beforeMidnight && now < start) beforeMidnight = false;
    if (!beforeMidnight && !(end > now)) break;
    if (door.caller.portSpeed != 1) {
      if (!CarrierPresent(door)) EndCall(door, CallEnd::kCarrierLost);
      door.fw.carrierLost = 0;
      FlushCallerOutput(door);
    }
    RefreshLocalScreen(door);
    ClockIdle(door.clock, kWaitRoundMs);
  }
}

}  // namespace keld
