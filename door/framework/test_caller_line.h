// For the tests of the door on a real serial line: the caller's end of a
// pseudo-terminal that the door opens as COM1, his screen drawn from what
// arrives there, and a fixture with a remote door on that line.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "common/host/test_pty.h"
#include "common/text/errors.h"
#include "door/framework/door.h"
#include "door/framework/local_screen.h"
#include "door/framework/serial_port.h"
#include "door/framework/test_door.h"

namespace keld {

// The caller's end of a pseudo-terminal; the door opens the slave as COM1.
struct CallerEnd {
  CallerEnd() {
    const TestPty pty = OpenTestPty();
    if (pty.master < 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    master = pty.master;
    slavePath = pty.slavePath;
  }
  ~CallerEnd() { Hangup(); }
  void Hangup() {
    if (master >= 0) close(master);
    master = -1;
  }
  std::string Read(size_t n) { return ReadTestPty(master, n); }
  // What has arrived and not been read yet, without waiting.
  std::string Pending() {
    std::string got;
    char buffer[4096];
    for (;;) {
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      ssize_t r = read(master, buffer, sizeof buffer);
      if (r <= 0) break;
      got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }
  void Type(std::string_view keys) {
    ASSERT_EQ(static_cast<ssize_t>(keys.size()),
              write(master, keys.data(), keys.size()));
  }
  int master = -1;
  std::string slavePath;
};

// The caller's screen as his terminal draws the bytes it receives: what
// the tests compare, not the bytes, which the door is free to shorten.
struct CallerView {
  CallerView() { InitLocalScreen(screen); }
  void See(const std::string& bytes) { ScreenWrite(screen, 1, bytes); }
  std::string Text(int row, int column, int length) const {
    return ScreenRowText(screen, row).substr(column - 1, length);
  }
  // The attribute of every cell of the run, or -1 when they differ.
  int Attr(int row, int column, int length) const {
    const int first = ScreenAttrAt(screen, row, column);
    for (int c = column; c < column + length; ++c)
      if (ScreenAttrAt(screen, row, c) != first) return -1;
    return first;
  }
  int Row() const { return screen.windows[0].row; }
  int Column() const { return screen.windows[0].column; }
  LocalScreen screen;
};

// Waits (by poll, not by the clock) until the door's line has input.
inline void AwaitInput(Door& door) {
  int in, out;
  ASSERT_TRUE(SerialLineFds(door.line.driver, door.line.port, in, out));
  struct pollfd p = {in, POLLIN, 0};
  poll(&p, 1, 5000);
}

struct SerialPortTest : ::testing::Test {
  void SetUp() override {
    MakeTestDoor(door, /*remote=*/true);
    DropTestLine(door);
    door.config.bbsType = "LOCAL";  // no drop file to write back
    door.caller.comPortName = "COM1:";
    door.caller.comPortNumber = 1;
    door.host.values["COM1"] = caller.slavePath;
  }
  void TearDown() override {
    CloseCommPort(door);
    SerialClearHangupSignal();
  }
  // Runs an operation that must end the door; gives the exit code or -1.
  template <typename F>
  int Ends(F operation) {
    try {
      operation();
    } catch (const ProgramEnd& end) {
      return end.exitCode;
    }
    return -1;
  }
  // The operation, on a line whose caller has hung up, ends the door as a
  // lost carrier.
  void ExpectTheCarrierWatched(void (*operation)(Door&)) {
    CallerEnd other;
    Door d;
    MakeTestDoor(d, true);
    DropTestLine(d);
    d.config.bbsType = "LOCAL";
    d.caller.comPortNumber = 1;
    d.host.values["COM1"] = other.slavePath;
    OpenCommPort(d, "", "");
    other.Hangup();
    EXPECT_EQ(0, Ends([&] { operation(d); }));
    EXPECT_EQ(1, d.fw.carrierLost);
    EXPECT_FALSE(d.line.open);
  }
  CallerEnd caller;
  Door door;
};

}  // namespace keld
