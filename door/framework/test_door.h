// A door built in memory for tests: no terminal, a manual clock, and a
// stand-in for the caller's line (TestLine) that keeps every byte meant for
// the caller (Sent) and gives the door the keys he "types" (Typed).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/host/clock.h"
#include "common/host/serial_device.h"
#include "door/framework/close_door.h"
#include "door/framework/door.h"

namespace keld {

// A line that takes everything at once and never loses its carrier: what
// the door sends is kept in `sent`, its reads take the bytes of `typed`,
// oldest first, as if the caller had sent them.  Output goes through the
// model of the caller's terminal only with `modelsScreen`, so that `sent`
// holds the door's texts as written.
struct TestLine final : LineDevice {
  std::string sent;
  std::string typed;
  bool modelsScreen = false;

  int Send(std::string_view bytes) override {
    sent.append(bytes);
    return 0;
  }
  long WriteNow(std::string_view bytes) override {
    sent.append(bytes);
    return static_cast<long>(bytes.size());
  }
  bool Pump() override { return false; }
  int WatchAndPump() override { return kModemCarrier; }
  int WatchAndReceive() override { return kModemCarrier; }
  int ModemStatus() override { return kModemCarrier; }
  bool Peek(char& byte) const override {
    if (typed.empty()) return false;
    byte = typed[0];
    return true;
  }
  bool Take(char& byte) override {
    if (!Peek(byte)) return false;
    typed.erase(0, 1);
    return true;
  }
  int ReceiveCount(int* error) override {
    if (error) *error = 0;
    return ReceiveWaiting();
  }
  int ReceiveWaiting() const override { return static_cast<int>(typed.size()); }
  int TransmitStatus() override { return 0; }
  int TransmitRoom() const override { return kSerialRingSize; }
  bool Fds(int&, int&) const override { return false; }
  bool EndWakesWait() const override { return true; }
  bool ModelsScreen() const override { return modelsScreen; }
};

// The door's TestLine; a test that asks for it while the door has another
// line (a real port open) or none has gone wrong, and stops there.
inline TestLine& TheTestLine(const Door& door) {
  auto* line = dynamic_cast<TestLine*>(door.line.device.get());
  if (!line) {
    std::fputs("test door: the caller's line is no TestLine\n", stderr);
    std::abort();
  }
  return *line;
}
// What the caller has received so far.
inline std::string& Sent(Door& door) { return TheTestLine(door).sent; }
inline const std::string& Sent(const Door& door) {
  return TheTestLine(door).sent;
}
// The caller's keys still to be read, oldest first.
inline std::string& Typed(Door& door) { return TheTestLine(door).typed; }
// The door without a line, as before its port is opened: output for the
// caller is dropped and no key comes.
inline void DropTestLine(Door& door) { door.line.device.reset(); }

inline void MakeTestDoor(Door& door, bool remote, int ansiMode = 1) {
  InitDoor(door);
  UseDoorClose(door);
  door.useLocalTerminal = false;
  SetClock(door.clock, 2026, 12, 22, 10, 0, 0);
  door.config.boardName = "The Test Board";
  door.caller.userName = "JOHN DOE";
  door.caller.firstName = "JOHN";
  door.caller.lastName = "DOE";
  door.caller.nodeNumber = 1;
  door.caller.ansiMode = ansiMode;
  door.caller.portSpeed = remote ? 2400 : 1;
  // A local door never uses its line; it has one all the same, for a test
  // that makes its caller remote later.
  door.line.device = std::make_unique<TestLine>();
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
