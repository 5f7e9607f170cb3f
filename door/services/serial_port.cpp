// Stand-in for the caller's line until the serial driver lands: the
// door runs in local mode; remote sends are captured for tests.
#include "door/services/serial_port.h"

#include "door/framework/door.h"

namespace keld {

void OpenCommPort(Door& door, const std::string&, const std::string&) {
  door.line.open = true;
}

void CloseCommPort(Door& door) { door.line.open = false; }

bool CarrierPresent(Door&) { return true; }

void DriverSend(Door& door, std::string_view bytes) {
  if (door.caller.portSpeed == 1) return;
  if (door.line.capture) door.line.sent.append(bytes);
}

void SendToCaller(Door& door, std::string_view bytes) { DriverSend(door, bytes); }

void WaitOutputSent(Door&) {}

void FlushCallerOutput(Door&) {}

int CallerCharsWaiting(Door&) { return 0; }

std::string ReadCallerChar(Door&) { return ""; }

std::string GetCallerKey(Door&) { return ""; }

void TimeWarnings(Door&, int) {}

}  // namespace keld

#include "common/text/errors.h"
#include "door/framework/local_ops.h"
#include "door/framework/time_account.h"

namespace keld {

void CarrierLossShutdown(Door& door) {
  SetLocalColour(door, 12, 0);
  WriteLocal(door, "", 1);
  WriteLocal(door, "Carrier Dropped...", 1);
  door.caller.portSpeed = 1;
  door.fw.carrierLost = 1;
  CloseDoor(door);
}

}  // namespace keld
