// The door's side of the caller's line: opening the port, sending,
// reading keys, watching the carrier, and the time warnings.
//
// In local mode (portSpeed 1) every operation here does nothing and the
// carrier counts as present.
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
// Waits until everything queued has gone out (or the carrier is lost).
void WaitOutputSent(Door& door);
// Sends queued output as far as the line takes it now, without waiting.
void FlushCallerOutput(Door& door);

// Bytes received and not yet read.
int CallerCharsWaiting(Door& door);
// The next received byte, "" when none.
std::string ReadCallerChar(Door& door);
// A key from the caller, "" when none.
std::string GetCallerKey(Door& door);

// The carrier is gone: local colour 12 on 0, an empty line and
// "Carrier Dropped..." locally, carrierLost = 1, local mode, CloseDoor.
[[noreturn]] void CarrierLossShutdown(Door& door);

// The 5, 3 and 1 minute warnings and the time-up exit, given the minutes
// left just computed.
void TimeWarnings(Door& door, int minutesLeft);

}  // namespace keld
