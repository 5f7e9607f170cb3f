#include "door/app/keldoor.h"

#include <cstdio>
#include <exception>

#include "common/host/host_settings.h"
#include "common/host/process.h"
#include "common/text/errors.h"
#include "door/app/catalogue.h"
#include "door/app/door_app.h"
#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/framework/start_door.h"

namespace keld {

int RunKeldoor(Door& door) {
  std::string error;
  if (!ClockFromEnvironment(door.clock, &error)) {
    std::fprintf(stderr, "keldoor: %s\n", error.c_str());
  }
  if (door.homeDir.empty()) {
    door.homeDir = CurrentDirectory();
  }
  if (!LoadHostSettings(door.homeDir, door.host, &error)) {
    std::fprintf(stderr, "keldoor: %s\n", error.c_str());
  }
  for (const std::string& w : door.host.warnings)
    std::fprintf(stderr, "keldoor: %s\n", w.c_str());

  int exitCode = 0;
  // Whatever ends the call, the sysop's terminal is given back below.
  try {
    StartDoor(door);
    RunDoorApplication(door);
  } catch (const ProgramEnd& end) {
    exitCode = end.exitCode;
  } catch (const RuntimeError& error) {
    std::fprintf(stderr, "keldoor: error %d: %s\n", error.number, error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keldoor: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "keldoor: unexpected failure\n");
  }
  // The node is free for the next caller's door once this one is done.
  ReleaseNodeLock(door);
  // Output waits in the transmit ring for the next wait for a key; a call
  // that ends without the door's close still sends what the line takes.
  FlushCallerOutput(door);
  RefreshLocalScreen(door);
  CloseLocalConsole(door.console);
  return exitCode;
}

}  // namespace keld
