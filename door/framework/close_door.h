// The end of the door: the farewell, the drop file written back, the line
// closed and the program ended.  Every way a call ends comes here: the
// caller's choice, and what the line, the clock and the input find
// (EndCall in door.h, which this module answers once UseDoorClose has
// set it up).
#pragma once

namespace keld {

struct Door;
enum class CallEnd;

// The door's close: "Closing Door", five pauses of a second (none once the
// carrier is gone), the return message, the drop file written back, the
// line closed after its output has gone; then ProgramEnd{exitCode}.
[[noreturn]] void CloseDoor(Door& door);

// The carrier is gone: local colour 12 on 0, an empty line and
// "Carrier Dropped..." locally, carrierLost = 1, local mode, CloseDoor.
[[noreturn]] void CarrierLossShutdown(Door& door);

// How a call that is over ends: a carrier lost shuts down as above; the
// time up gives its message (unless given already) and closes; a stalled
// line or the door's own end closes.
[[noreturn]] void EndOverCall(Door& door, CallEnd why);

// Makes EndCall end the call with EndOverCall (StartDoor does it; a test
// that builds its door by hand does too).
void UseDoorClose(Door& door);

}  // namespace keld
