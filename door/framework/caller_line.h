// The caller's line as the door sees it: the host's serial driver with the
// one port the door uses, and the little state the door keeps about it.
//
// Tests without a device: while no port is open, a remote door's output
// goes into `sent` when `capture` is set, and its reads take the bytes of
// `typed`, as if the caller had sent them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/host/serial_device.h"
#include "door/framework/caller_screen.h"

namespace keld {

struct CallerLine {
  bool open = false;  // a port is open on the driver
  int port = 0;       // its number (1-16)
  SerialDriver driver;
  // The last key given was the caller's CR: a LF or NUL right behind it
  // belongs to that Enter (telnet sends CR LF or CR NUL).
  bool afterCr = false;
  // The caller's output can no longer be delivered (his time ran out or
  // the line stalled while he did not read): it is dropped from then on,
  // so the close of the door is not held up by a full transmit ring.
  bool discarding = false;
  // Texts for the caller now being written, outermost counted first (see
  // CallerText): inside one the carrier is looked at once, at its end.
  int textDepth = 0;
  // When the oldest byte still in the transmit ring was queued (door's
  // clock), for sending output that has waited too long.
  int64_t queuedSinceMs = 0;
  // The caller's terminal takes UTF-8 (HOST.CFG CHARSET=): the bytes above
  // 127 the door sends go out as their characters, and what he types
  // comes back as CP437 bytes.  The Zmodem sender has the line to itself,
  // so a transfer is never touched.
  bool utf8 = false;
  std::string utf8Partial;  // a typed character whose bytes have not all come
  // The caller's terminal as the door's output leaves it, for sending an
  // ANSI caller the same screens in fewer bytes; inside a pass-through
  // text (passThrough > 0) the bytes go as they stand.
  CallerScreen screen;
  int passThrough = 0;
  // Running counts not yet sent (LiveText): the latest bytes of each, by
  // its place, in the order they first came, and since when they wait;
  // inside a LiveText the place of the one being written (else -1).
  std::vector<std::pair<int, std::string>> live;
  int64_t liveSinceMs = 0;
  int livePlace = -1;
  std::string liveBytes;
  int status = 0;  // inside a StatusText: only changed characters go out
  // Tests (no port open).
  bool encodeCaptured = false;  // captured output goes through `screen` too
  bool capture = false;  // keep every byte sent in `sent`
  std::string sent;
  std::string typed;  // bytes the caller "sends", oldest first
};

}  // namespace keld
