// The caller's line as the door sees it: the host's serial driver with the
// one port the door uses, and the little state the door keeps about it.
//
// The door reaches the line only through LineDevice, so the same code runs
// whatever stands behind it: the open port of the host's serial driver for
// a caller, a stand-in kept by the tests.  No device (a local door, or a
// remote one before its port is open) means the caller's output is dropped
// and no key comes from him.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host/serial_device.h"
#include "door/framework/caller_screen.h"

namespace keld {

// What the door does with its line: the serial driver's operations on one
// open port, with the same contracts (common/host/serial_device.h).
class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // Queues the whole text, or nothing (kSerialNoRoom) when it does not fit.
  virtual int Send(std::string_view bytes) = 0;
  // Bytes straight to the line when the transmit ring is empty: how many
  // it took now (0: none, or the ring still holds bytes), -1 when the
  // line has ended.
  virtual long WriteNow(std::string_view bytes) = 0;
  // Moves bytes between the rings and the line; true when any byte moved.
  virtual bool Pump() = 0;
  // The transmit side of a pump alone (a line that cannot tell them
  // apart pumps both ways).
  virtual bool PumpOut() { return Pump(); }
  // The modem status and, while it shows the carrier, a pump (a key poll).
  virtual int WatchAndPump() = 0;
  // The same look that only takes in what was received.
  virtual int WatchAndReceive() = 0;
  virtual int ModemStatus() = 0;
  // The oldest received byte, left in place or taken; false when none.
  virtual bool Peek(char& byte) const = 0;
  virtual bool Take(char& byte) = 0;
  // Pumps, then gives the received bytes waiting; `error` the receive
  // error code (0: none).
  virtual int ReceiveCount(int* error) = 0;
  // The received bytes waiting, without a pump.
  virtual int ReceiveWaiting() const = 0;
  // Bytes still to go out; free bytes of the transmit ring.
  virtual int TransmitStatus() = 0;
  virtual int TransmitRoom() const = 0;
  // The descriptors to wait on for the line; false when there are none.
  virtual bool Fds(int& inFd, int& outFd) const = 0;
  // True when the line's end (a hang-up) wakes a wait on those
  // descriptors; false for a serial port, whose carrier a long wait must
  // look at in rounds.
  virtual bool EndWakesWait() const = 0;
  // True when an ANSI caller's output goes through the model of his
  // terminal (CallerScreen) on its way to this line.
  virtual bool ModelsScreen() const = 0;
};

// The open port of the host's serial driver, made by OpenCommPort.
class SerialLineDevice final : public LineDevice {
 public:
  SerialLineDevice(SerialDriver& driver, int port)
      : driver_(driver), port_(port) {}
  int Send(std::string_view bytes) override {
    return SerialSend(driver_, port_, bytes);
  }
  long WriteNow(std::string_view bytes) override {
    return SerialWriteNow(driver_, port_, bytes);
  }
  bool Pump() override { return SerialPump(driver_, port_); }
  bool PumpOut() override { return SerialPumpOut(driver_, port_); }
  int WatchAndPump() override { return SerialWatchAndPump(driver_, port_); }
  int WatchAndReceive() override {
    return SerialWatchAndReceive(driver_, port_);
  }
  int ModemStatus() override { return SerialModemStatus(driver_, port_); }
  bool Peek(char& byte) const override {
    return SerialPeek(driver_, port_, byte);
  }
  bool Take(char& byte) override {
    return SerialRead(driver_, port_, &byte, 1) == 1;
  }
  int ReceiveCount(int* error) override {
    return SerialReceiveCount(driver_, port_, error);
  }
  int ReceiveWaiting() const override {
    return SerialReceiveWaiting(driver_, port_);
  }
  int TransmitStatus() override { return SerialTransmitStatus(driver_, port_); }
  int TransmitRoom() const override {
    return SerialTransmitRoom(driver_, port_);
  }
  bool Fds(int& inFd, int& outFd) const override {
    return SerialLineFds(driver_, port_, inFd, outFd);
  }
  bool EndWakesWait() const override {
    return SerialEndWakesWait(driver_, port_);
  }
  bool ModelsScreen() const override { return true; }

 private:
  SerialDriver& driver_;
  int port_;
};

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
  // comes back as CP437 bytes.  The Zmodem sender's bytes reach the line
  // through the relay, past the conversion: a transfer is never touched.
  bool utf8 = false;
  std::string utf8Partial;  // a typed character whose bytes have not all come
  // What the caller's terminal sends is read through a filter that takes
  // out its cursor-position reports (ESC [ row ; column R), whenever they
  // come: the answer to the log-in's question may come late, and it is
  // never typing.  `keysIn`: bytes read and passed, waiting to be given
  // as keys; `reportPart`: the start of what may be a report, held until
  // it is one or is not (or has waited kReportHoldMs of the door's clock:
  // then it is keys, an Escape typed alone among them); the last report's
  // place, and how many have come.
  std::string keysIn;
  std::string reportPart;
  int64_t reportPartSinceMs = 0;
  int reportRow = 0, reportColumn = 0;
  int reportsSeen = 0;
  // The caller's terminal as the door's output leaves it, for sending an
  // ANSI caller the same screens in fewer bytes; inside a pass-through
  // text (passThrough > 0) the bytes go as they stand.
  CallerScreen screen;
  int passThrough = 0;
  // Inside a text of rows drawn over rows much like them (shownEnds > 0)
  // their ends the terminal shows already are not sent again.
  int shownEnds = 0;
  // Running counts not yet sent (LiveText): the latest bytes of each, by
  // its place, in the order they first came, and since when they wait;
  // inside a LiveText the place of the one being written (else -1).
  std::vector<std::pair<int, std::string>> live;
  int64_t liveSinceMs = 0;
  int livePlace = -1;
  std::string liveBytes;
  // The line the door sends to and reads from: the open port while `open`
  // (it refers to `driver`, so the door stays where it was made), else
  // nothing or the tests' stand-in.  The port's own operations that do not
  // go through it (handing the line to a child) use `driver` and `port`.
  std::unique_ptr<LineDevice> device;
};

}  // namespace keld
