#include "door/app/keldoor.h"

#include <unistd.h>

#include <cstdio>

#include "common/host/host_settings.h"
#include "common/text/errors.h"
#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/framework/start_door.h"
#include "door/framework/time_account.h"
#include "door/services/coded_text.h"

namespace keld {

namespace {

// The visit until the door's menus are in place: a greeting in coded text
// with the caller's values, then the close.
void RunVisit(Door& door) {
  ClearScreens(door);
  DisplayText(door, "@X0FWelcome to @X0E@BOARDNAME@@X0F, @X0A@FIRST@@X0F!", 0,
              1, kColourUnchanged);
  DisplayText(door,
              "@X07You are on node@X0F@NODE@@X07 with@X0F@TIMELEFT@@X07 "
              "minutes left, at @X0F@SYSTIME@@X07 on @X0F@SYSDATE@@X07.",
              0, 2, kColourUnchanged);
  CloseDoor(door);
}

}  // namespace

int RunKeldoor(Door& door) {
  std::string error;
  if (!ClockFromEnvironment(door.clock, &error)) {
    std::fprintf(stderr, "keldoor: %s\n", error.c_str());
  }
  if (door.homeDir.empty()) {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer)) door.homeDir = buffer;
  }
  if (!LoadHostSettings(door.homeDir, door.host, &error)) {
    std::fprintf(stderr, "keldoor: %s\n", error.c_str());
  }
  for (const std::string& w : door.host.warnings)
    std::fprintf(stderr, "keldoor: %s\n", w.c_str());

  int exitCode = 0;
  try {
    StartDoor(door);
    RunVisit(door);
  } catch (const ProgramEnd& end) {
    exitCode = end.exitCode;
  }
  RefreshLocalScreen(door);
  CloseLocalConsole(door.console);
  return exitCode;
}

}  // namespace keld
