/*
 * Sets up a door's starting state and provides the shared ways to report a failure and to end a
 * call.
 */
#include "door/framework/door.h"

#include <cstdio>

#include "common/text/errors.h"

namespace keld {

void InitDoor(Door& door) {
  InitLocalScreen(door.screen);
  // This also empties errorLog and endCall, so handlers such as UseDoorClose's must be set after
  // InitDoor.
  door.fw = FrameworkState{};
  door.fw.keySet.clear();
  for (int c = 1; c <= 255; ++c) door.fw.keySet += static_cast<char>(c);
  door.fw.allKeys = door.fw.keySet;
  door.fw.currentWindow = 1;
  door.screen.activeWindow = 1;
}

void ReportFrameworkError(Door& door, const std::string& text) {
  if (door.fw.errorLog) {
    door.fw.errorLog(text);
    return;
  }
  std::fprintf(stderr, "keldoor: %s\n", text.c_str());
}

void EndCall(Door& door, CallEnd why) {
  if (door.fw.endCall) door.fw.endCall(door, why);
  throw ProgramEnd{door.fw.exitCode};
}

}  // namespace keld
