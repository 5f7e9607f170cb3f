// A door built in memory for tests: no terminal, a manual clock, and for a
// "remote" caller every byte meant for the line captured in line.sent.
#pragma once

#include <string>

#include "common/host/clock.h"
#include "door/framework/door.h"

namespace keld {

inline void MakeTestDoor(Door& door, bool remote, int ansiMode = 1) {
  InitDoor(door);
  door.useLocalTerminal = false;
  SetClock(door.clock, 2026, 12, 22, 10, 0, 0);
  door.config.boardName = "The Test Board";
  door.caller.userName = "JOHN DOE";
  door.caller.firstName = "JOHN";
  door.caller.lastName = "DOE";
  door.caller.nodeNumber = 1;
  door.caller.ansiMode = ansiMode;
  door.caller.portSpeed = remote ? 2400 : 1;
  door.line.capture = remote;
  door.fw.timeEndMinute = 10 * 60 + 45;
}

// What the caller received without the colour and cursor sequences, for
// reading texts.
inline std::string PlainText(const std::string& sent) {
  std::string out;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
      i += 2;
      while (i < sent.size() && !(sent[i] >= '@' && sent[i] <= '~')) ++i;
      continue;
    }
    out += sent[i];
  }
  return out;
}

}  // namespace keld
