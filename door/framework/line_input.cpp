// The line input loop and the sysop's chat.
//
// One pass of the loop looks at the clock (time warnings, keyboard
// time-out, status line), then takes at most one key: the local keyboard
// first, the caller's line only when the sysop typed nothing.  When no key
// came, the loop shows the local screen, sends the caller's queued output
// and sleeps until the next moment a look at the clock can find something
// changed (the next minute, the keyboard time-out), ending the wait as
// soon as a key arrives, the line ends or a hang-up signal comes: an idle
// node wakes about once a minute.  A manual clock advances instead, in
// steps of 10 ms, so the time-outs are tested without sleeping.
//
// Deadlines are whole seconds of the day, compared as such: a deadline set
// shortly before midnight does not expire after midnight; only the next
// accepted key sets a new one.
#include "door/framework/line_input.h"

#include <algorithm>
#include <cstdint>

#include "common/host/clock.h"
#include "door/framework/both_screens.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/framework/time_account.h"

namespace keld {

namespace {

constexpr int64_t kMsPerMinute = 60000;
constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kManualStepMs = 10;
constexpr char kEnter = 13;
constexpr char kBackspace = 8;
// The back space key of xterm-type clients (PuTTY's default).
constexpr char kDelete = 127;
constexpr char kEscape = 27;

bool IsExtended(const std::string& key, char scan) {
  return key.size() == 2 && key[0] == '\0' && key[1] == scan;
}

void Toggle(int& flag) { flag = flag == -1 ? 0 : -1; }

// Hours and minutes of the time of day.
std::string ClockMinuteText(const Door& door) {
  return TimeText(door.clock).substr(0, 5);
}

// Colour on both sides: the local attribute and the caller's sequence.
void SetBothColours(Door& door, int foreground) {
  SetColours(door, foreground, door.fw.currentBackground);
}

// What one InputLine run keeps: its arguments, the deadline, the status
// line's last values, and while chatting what the chat put aside.
struct InputRun {
  std::string prompt;
  int lineEnds = 0;
  int maxLength = 0;
  int colour = 0;
  int deadline = 0;
  // The minute of the day the status line was last drawn for (-1: not
  // yet): the clock's "HH:MM" changes exactly when it does.
  int shownClockMinute = -1;
  int shownMinutes = -1;
  bool chatting = false;
  // Set when a chat character was shown; the next pass looks whether the
  // line reached column 79.  Looking only then keeps a line without a
  // blank (which ChatWrap lets run on) from being wrapped on every pass.
  bool chatWrapCheck = false;
  std::string savedAnswer;
  int savedMaxLength = 0;
  std::string savedKeySet;
  std::string savedEchoMask;
  int chatStart = 0;
};

// The prompt, its line ends and the answer so far, then the input colour.
void ShowPrompt(Door& door, const InputRun& run) {
  CallerText out(door);
  DisplayText(door, run.prompt, 0, 0, run.colour);
  if (run.lineEnds > 0) NewLines(door, run.lineEnds);
  DisplayText(door, door.fw.lastAnswer, 0, 0, door.fw.statusColour);
  SetColours(door, door.fw.statusColour, door.fw.currentBackground);
  // The loop's key poll follows and looks at the line.
  out.EndAtKeyPoll();
}

void StartChat(Door& door, InputRun& run) {
  NewLines(door, 3);
  DisplayText(door, "Sysop started chat at " + ClockMinuteText(door), 0, 1, 15);
  NewLines(door, 1);
  std::string greeting = "Hello, " + door.caller.userName + ". This is " +
                         door.config.sysopFullName + ". ";
  DisplayText(door, greeting, 0, 0, kSysopChatColour);
  run.savedAnswer = door.fw.lastAnswer;
  // The greeting begins the chat's first line, so ChatWrap can move its
  // last word like any typed one.
  door.fw.lastAnswer = greeting;
  run.savedMaxLength = run.maxLength;
  run.maxLength = 0;
  run.savedKeySet = door.fw.keySet;
  door.fw.keySet = door.fw.allKeys;
  run.savedEchoMask = door.fw.echoMask;
  door.fw.echoMask.clear();
  run.chatting = true;
  run.chatWrapCheck = false;
  run.chatStart = WholeSecondOfDay(door.clock);
}

void EndChat(Door& door, InputRun& run) {
  run.chatting = false;
  run.chatWrapCheck = false;
  NewLines(door, 3);
  DisplayText(door, "Sysop ended chat at " + ClockMinuteText(door), 0, 1, 15);
  door.fw.lastAnswer.clear();
  NewLines(door, 2);
  door.fw.keySet = run.savedKeySet;
  door.fw.echoMask = run.savedEchoMask;
  run.maxLength = run.savedMaxLength;
  // The caller's minutes spent chatting are given back.
  CreditElapsed(door, run.chatStart);
  door.fw.lastAnswer = run.savedAnswer;
  ShowPrompt(door, run);
}

// How long the loop may sleep when no key came: until the next moment
// one of its looks can find something changed, the minute of the clock
// (the status line's clock, the minutes left, the time warnings and the
// end of the caller's time all change with it) or the keyboard time-out.
int64_t UntilNextChange(const Door& door, const InputRun& run) {
  const int64_t now = ClockNowMs(door.clock);
  const int64_t ofDay = (now % kMsPerDay + kMsPerDay) % kMsPerDay;
  const int64_t toMinute = kMsPerMinute - ofDay % kMsPerMinute;
  // A deadline past midnight (86400 or more) is never reached that day,
  // and midnight is the start of a minute.
  const int64_t toDeadline = static_cast<int64_t>(run.deadline) * 1000 - ofDay;
  return std::min(toMinute, toDeadline);
}

// Lets the world move on while no key came: the wait ends at a key, the
// line's end, a hang-up signal or the next change.
void Idle(Door& door, const InputRun& run) {
  RefreshLocalScreen(door);
  int64_t wait = UntilNextChange(door, run);
  // A manual clock, which nothing but these waits moves, goes in small
  // steps: a test that answers the door from another thread (the sysop at
  // his terminal) sees every minute on the status line.
  if (door.clock.manual) wait = std::min(wait, kManualStepMs);
  if (wait > 0) AwaitCallerInput(door, static_cast<int>(wait));
}

}  // namespace

void RubOut(Door& door, std::string& text) {
  if (text.empty()) return;
  text.pop_back();
  static constexpr char kRubOut[] = "\b \b";
  WriteLocal(door, kRubOut, 0);
  SendToCaller(door, kRubOut);
}

void EchoKey(Door& door, const std::string& key) {
  const std::string& shown = door.fw.echoMask.empty() ? key : door.fw.echoMask;
  WriteLocal(door, shown, 0);
  // What the caller (or the sysop, chatting) typed goes back as typed.
  PassThroughText asTyped(door);
  SendToCaller(door, shown);
}

void ChatWrap(Door& door) {
  std::string& line = door.fw.lastAnswer;
  size_t blank = line.rfind(' ');
  if (blank == std::string::npos) {
    line.clear();  // one long word: the line runs on
    return;
  }
  // lastAnswer starts in column 1, so the blank at index i stands in
  // column i + 1.
  EraseBackTo(door, static_cast<int>(blank) + 1);
  NewLines(door, 1);
  line = line.substr(blank + 1);
  DisplayText(door, line, 0, 0, kColourUnchanged);
}

void SysopKeys(Door& door, const std::string& key, int& deadline) {
  CallerInfo& c = door.caller;
  if (IsExtended(key, kScanF8)) {
    NewLines(door, 3);
    DisplayText(
        door, "Sysop requested you return to " + door.config.boardName + "...",
        1, 1, 12);
    door.fw.carrierLost = 1;
    EndCall(door, CallEnd::kDoorEnds);
  } else if (IsExtended(key, kScanF3)) {
    Toggle(c.printerFlag);
    DrawStatusLine(door);
  } else if (IsExtended(key, kScanF4)) {
    Toggle(c.pageBellFlag);
    DrawStatusLine(door);
  } else if (IsExtended(key, kScanF5)) {
    ShellToDos(door);
    deadline = WholeSecondOfDay(door.clock) + door.fw.inputTimeoutSeconds;
  } else if (IsExtended(key, kScanF7)) {
    Toggle(c.callerAlarmFlag);
    DrawStatusLine(door);
  } else if (IsExtended(key, kScanAltX)) {
    Toggle(c.sysopNextX);
    c.sysopNextN = 0;
    DrawStatusLine(door);
  } else if (IsExtended(key, kScanAltN)) {
    Toggle(c.sysopNextN);
    c.sysopNextX = 0;
    DrawStatusLine(door);
  }
}

void InputLine(Door& door, std::string_view prompt, int lineEnds, int maxLength,
               int colour) {
  FrameworkState& fw = door.fw;
  InputRun run;
  run.prompt = std::string(prompt);
  run.lineEnds = lineEnds;
  run.maxLength = maxLength;
  run.colour = colour;
  run.deadline = WholeSecondOfDay(door.clock) + fw.inputTimeoutSeconds;

  fw.lastAnswer.clear();
  ShowPrompt(door, run);

  for (;;) {
    fw.minutesLeft = MinutesLeft(door);
    if (fw.minutesLeft < 7) TimeWarnings(door, fw.minutesLeft);

    if (WholeSecondOfDay(door.clock) >= run.deadline) {
      DisplayText(door, "Sorry, but your keyboard time has expired!", 1, 1, 12);
      EndCall(door, CallEnd::kDoorEnds);
    }

    if (run.chatting && run.chatWrapCheck) {
      run.chatWrapCheck = false;
      int row, column;
      CursorPosition(door, row, column);
      if (column == 79) {
        ChatWrap(door);
        continue;
      }
    }

    const int clockMinute = MinuteOfDay(door.clock);
    if (clockMinute != run.shownClockMinute ||
        fw.minutesLeft != run.shownMinutes) {
      run.shownClockMinute = clockMinute;
      run.shownMinutes = fw.minutesLeft;
      DrawStatusLine(door);
    }

    std::string key = ReadLocalKey(door);
    if (IsExtended(key, kScanF10) && !run.chatting) {
      StartChat(door, run);
      continue;
    }
    if (!key.empty() && key[0] == '\0') {
      SysopKeys(door, key, run.deadline);
      continue;
    }
    if (key.size() == 1 && key[0] == kEscape && run.chatting) {
      EndChat(door, run);
      continue;
    }
    bool fromCaller = false;
    if (key.empty()) {
      key = GetCallerKey(door);
      fromCaller = true;
    }
    if (key.empty()) {
      Idle(door, run);
      continue;
    }

    bool enter = false;
    if (key[0] == kEnter) {
      enter = true;
    } else if (key[0] == kBackspace || key[0] == kDelete) {
      RubOut(door, fw.lastAnswer);
      continue;
    } else if (fw.keySet.find(key[0]) == std::string::npos) {
      continue;
    } else if (run.maxLength == -1) {
      fw.lastAnswer = key;
      EchoKey(door, key);
      enter = true;
    } else if (run.maxLength > 0 &&
               static_cast<int>(fw.lastAnswer.size()) >= run.maxLength) {
      continue;
    } else {
      if (run.chatting)
        SetBothColours(door, fromCaller ? fw.statusColour : kSysopChatColour);
      fw.lastAnswer += key;
      run.deadline = WholeSecondOfDay(door.clock) + fw.inputTimeoutSeconds;
      EchoKey(door, key);
      if (run.chatting) run.chatWrapCheck = true;
      continue;
    }

    if (enter) {
      if (run.chatting) {
        fw.lastAnswer.clear();
        NewLines(door, 1);
        continue;
      }
      // The input ends with a look at the carrier: the caller's key poll
      // has just made it, else the line end's text does.
      if (fw.noLineEnd != 1) {
        CallerText out(door);
        NewLines(door, 1);
        if (fromCaller) {
          out.EndAtKeyPoll();
        } else {
          out.End();
        }
      } else if (!fromCaller) {
        CallerText look(door);
        look.End();
      }
      fw.noLineEnd = 0;
      RefreshLocalScreen(door);
      return;
    }
  }
}

}  // namespace keld
