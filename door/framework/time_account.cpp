// The time account and the status line.
//
// timeEndMinute is kept below 1440: it is taken modulo 1440 when the
// account starts and after every credit, so MinutesLeft counts on across
// midnight and reaches 0 when the granted minutes are used up.  A grant of
// a day or more is held at 1439 minutes, the most such an account can
// count.
#include "door/framework/time_account.h"

#include "common/host/clock.h"
#include "common/text/text.h"
#include "door/framework/door.h"

namespace keld {

namespace {

constexpr int kMinutesPerDay = 1440;
constexpr int kSecondsPerDay = 86400;

// The fixed label at the start of the second status row (17 characters).
constexpr char kStatusLabel[] = "  CD-ROM Library ";
static_assert(sizeof kStatusLabel - 1 == 17);

struct StatusRow {
  Cell cells[kScreenColumns];
  int column = 1;  // next column to write

  void Put(std::string_view text, uint8_t attr) {
    for (char c : text) {
      if (column > kScreenColumns) return;
      cells[column - 1] = Cell{static_cast<uint8_t>(c), attr};
      ++column;
    }
  }
  void PadTo(int target, uint8_t attr) {
    while (column < target && column <= kScreenColumns) Put(" ", attr);
  }
};

constexpr uint8_t Attr(int foreground, int background) {
  return static_cast<uint8_t>(background * 16 + foreground);
}

}  // namespace

int MinutesLeft(Door& door) {
  int now = MinuteOfDay(door.clock);
  int end = door.fw.timeEndMinute;
  if (now <= end) return end - now;
  return end + (kMinutesPerDay - now);
}

void StartTimeAccount(Door& door, int minutesAllowed) {
  if (minutesAllowed > kMinutesPerDay - 1) minutesAllowed = kMinutesPerDay - 1;
  if (minutesAllowed < 0) minutesAllowed = 0;
  door.fw.timeEndMinute =
      (MinuteOfDay(door.clock) + minutesAllowed) % kMinutesPerDay;
  door.fw.minutesLeft = MinutesLeft(door);
}

void CreditElapsed(Door& door, int startSeconds) {
  int now = WholeSecondOfDay(door.clock);
  if (startSeconds > now) now += kSecondsPerDay;
  int d = (now - startSeconds) / 60;
  door.fw.timeEndMinute = (door.fw.timeEndMinute + d) % kMinutesPerDay;
  door.fw.timeAdjustment += d;
}

namespace {

// "HH:MM" of a moment of the door's clock (its whole seconds, as
// ReadClock counts them), as TimeText shows it.
std::string HourMinuteText(int64_t seconds) {
  int64_t ofDay = seconds % kSecondsPerDay;
  if (ofDay < 0) ofDay += kSecondsPerDay;
  const int hour = static_cast<int>(ofDay / 3600);
  const int minute = static_cast<int>(ofDay / 60 % 60);
  return {static_cast<char>('0' + hour / 10),
          static_cast<char>('0' + hour % 10), ':',
          static_cast<char>('0' + minute / 10),
          static_cast<char>('0' + minute % 10)};
}

// Builds the two status rows into the cache unless they stand there for
// these very values.
void BuildStatusRows(Door& door) {
  const CallerInfo& c = door.caller;
  const FrameworkState& fw = door.fw;
  StatusLineCache& k = door.fw.statusLine;
  const int64_t seconds = ClockNowMs(door.clock) / 1000;
  int64_t clockMinute = seconds / 60;
  if (seconds % 60 < 0) --clockMinute;
  if (k.valid && k.portSpeed == c.portSpeed && k.nodeNumber == c.nodeNumber &&
      k.networkMode == door.config.networkMode && k.userName == c.userName &&
      k.printerFlag == c.printerFlag && k.pageBellFlag == c.pageBellFlag &&
      k.callerAlarmFlag == c.callerAlarmFlag && k.ansiMode == c.ansiMode &&
      k.minutesLeft == fw.minutesLeft && k.doorName == fw.doorName &&
      k.doorVersion == fw.doorVersion && k.loginTimeText == fw.loginTimeText &&
      k.sysopNextX == c.sysopNextX && k.sysopNextN == c.sysopNextN &&
      k.clockMinute == clockMinute)
    return;

  std::string speedText =
      c.portSpeed == 1 ? "Local"
                       : PlainNumberText(static_cast<double>(c.portSpeed));
  std::string nodeText = PlainNumberText(c.nodeNumber);
  if (nodeText.size() == 1) nodeText += ' ';

  const uint8_t bar = Attr(0, 7);
  StatusRow top;
  if (door.config.networkMode == 1) {
    top.Put(nodeText, Attr(14, 4));
  } else {
    top.Put("  ", bar);
  }
  top.column = 3;
  top.Put(" (" + speedText + ") " + c.userName, bar);
  top.PadTo(40, bar);
  std::string flags = "(";
  if (c.printerFlag == -1) flags += 'P';
  if (c.pageBellFlag == -1) flags += 'B';
  if (c.callerAlarmFlag == -1) flags += 'A';
  top.Put(flags + ")", bar);
  top.PadTo(46, bar);
  const char* mode = c.ansiMode == 2 ? "AVT" : c.ansiMode == 1 ? "GR" : "NGR";
  top.Put(std::string("(") + mode + ")", bar);
  top.PadTo(62, bar);
  top.Put("Timeleft : " + NumberText(fw.minutesLeft), bar);
  top.PadTo(kScreenColumns + 1, bar);

  StatusRow bottom;
  bottom.Put(kStatusLabel, Attr(1, 7));
  std::string title = fw.doorName + " " + fw.doorVersion;
  int lead = (48 - static_cast<int>(title.size())) / 2;
  if (lead > 0) bottom.Put(std::string(static_cast<size_t>(lead), ' '), bar);
  bottom.Put(title, bar);
  bottom.PadTo(68, bar);
  bottom.Put(Left(fw.loginTimeText, 5), bar);
  const uint8_t blink = Attr(7, 8);
  if (c.sysopNextX == -1) bottom.Put("X", blink);
  if (c.sysopNextN == -1) bottom.Put("N", blink);
  if (c.sysopNextX == 0 && c.sysopNextN == 0) bottom.Put(" ", bar);
  bottom.Put(HourMinuteText(seconds), bar);
  bottom.PadTo(kScreenColumns + 1, bar);

  for (int x = 0; x < kScreenColumns; ++x) {
    k.top[x] = top.cells[x];
    k.bottom[x] = bottom.cells[x];
  }
  k.valid = true;
  k.portSpeed = c.portSpeed;
  k.nodeNumber = c.nodeNumber;
  k.networkMode = door.config.networkMode;
  k.userName = c.userName;
  k.printerFlag = c.printerFlag;
  k.pageBellFlag = c.pageBellFlag;
  k.callerAlarmFlag = c.callerAlarmFlag;
  k.ansiMode = c.ansiMode;
  k.minutesLeft = fw.minutesLeft;
  k.doorName = fw.doorName;
  k.doorVersion = fw.doorVersion;
  k.loginTimeText = fw.loginTimeText;
  k.sysopNextX = c.sysopNextX;
  k.sysopNextN = c.sysopNextN;
  k.clockMinute = clockMinute;
}

}  // namespace

void DrawStatusLine(Door& door) {
  LocalScreen& screen = door.screen;
  ScreenWindow& main = screen.windows[0];
  const int row = main.row, column = main.column;
  BuildStatusRows(door);
  const StatusLineCache& k = door.fw.statusLine;

  // The rows are laid into the cells directly: written through the window
  // the last cell of row 25 would scroll the status window.
  for (int x = 0; x < kScreenColumns; ++x) {
    screen.cells[23][x] = k.top[x];
    screen.cells[24][x] = k.bottom[x];
  }
  screen.dirtyRows |= (1u << 23) | (1u << 24);

  ScreenWindow& status = screen.windows[1];
  status.attr = static_cast<uint8_t>(
      (door.fw.currentBackground * 16 + door.fw.statusColour) & 0xFF);
  door.fw.currentWindow = 1;
  screen.activeWindow = 1;
  screen.cursorVisible = true;
  ScreenMoveCursor(screen, 1, row, column);
}

}  // namespace keld
