// The relay between a program and the caller's line, with the door's port
// open on a pseudo-terminal whose master the test holds as the caller.
#include "door/framework/line_relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/host/host_settings.h"
#include "common/host/serial_device.h"
#include "common/host/test_dir.h"
#include "common/host/test_pty.h"
#include "common/text/text.h"
#include "door/framework/serial_port.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// A receiver's or sender's ZFIN header, hex form.
const std::string kZfin = std::string("**\x18") + "B0800000000022d\r\x8a";

struct LineRelayTest : ::testing::Test {
  void SetUp() override {
    pty = OpenTestPty();
    ASSERT_GE(pty.master, 0);
    MakeTestDoor(door, true);
    DropTestLine(door);
    door.host.values["COM1"] = pty.slavePath;
    door.caller.comPortNumber = 1;
    door.caller.portSpeed = 38400;
    OpenCommPort(door, "", "");
    ASSERT_TRUE(door.line.open);
  }
  void TearDown() override {
    if (door.line.open) CloseCommPort(door);
    if (pty.master >= 0) close(pty.master);
    SerialClearHangupSignal();
  }
  // A shell program's run.
  ProgramRun Shell(const std::string& script) {
    ProgramRun run;
    run.argv = {"/bin/sh", "-c", script};
    run.workingDirectory = dir.path;
    return run;
  }
  // What the caller's side reads until `text` has come, or 10 s passed.
  std::string ReadUntil(const std::string& text) {
    std::string got;
    char buffer[65536];
    while (got.find(text) == std::string::npos) {
      pollfd p = {pty.master, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = read(pty.master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              write(pty.master, bytes.data(), bytes.size()));
  }

  TestDir dir;
  TestPty pty;
  Door door;
  const LineRunTimes shortQuiet{.quietMs = 200, .quietLimitMs = 1500};
};

// Every byte the program wrote reaches the caller, in order, before the
// door's own next text; what the caller typed reaches the program.
TEST_F(LineRelayTest, TheProgramsBytesGoFirstAndTheCallersReachIt) {
  std::string file;
  for (int i = 0; i < 300000; ++i) file += static_cast<char>((i * 7) % 256);
  dir.Write("FILE", file);
  std::string seen;
  std::thread caller([&] {
    seen = ReadUntil(file.substr(file.size() - 64));
    Type("hello");
    seen += ReadUntil("NEXT");
  });
  const LineRunResult r =
      RunOnCallerLine(door, Shell("cat FILE; head -c 5 > GOT"), shortQuiet);
  SendToCaller(door, "NEXT");
  WaitOutputSent(door);
  caller.join();
  ASSERT_TRUE(r.program.started) << r.program.error;
  EXPECT_TRUE(r.program.exited);
  EXPECT_EQ(0, r.program.exitCode);
  EXPECT_EQ(file + "NEXT", seen);
  EXPECT_EQ(static_cast<long long>(file.size()), r.toCaller);
  EXPECT_EQ(5, r.fromCaller);
  std::string got;
  EXPECT_TRUE(ReadWholeFile(dir.At("GOT"), got));
  EXPECT_EQ("hello", got);
  EXPECT_FALSE(r.carrierLost);
}

// A session's end reaches the caller's side whole: a sender that ended
// after its ZFIN without the "OO" gets it written by the door, one that
// wrote it gets no second one, and the ZFIN a sender repeats at once
// (it read a stale frame where it waited for the answer) does not reach
// a receiver that takes nothing but "OO" after the first.
TEST_F(LineRelayTest, TheSessionsEndReachesTheCallerWhole) {
  const struct {
    const char* name;
    std::string written, delivered;
    bool closingWritten;
  } cases[] = {
      {"without its OO", kZfin, kZfin + "OO", true},
      {"with its OO", kZfin + "OO", kZfin + "OO", false},
      {"one O", kZfin + "O", kZfin + "OO", true},
      {"repeated before its OO", kZfin + kZfin + kZfin + "OO", kZfin + "OO",
       false},
      {"repeated, no OO", kZfin + kZfin, kZfin + "OO", true},
      {"no session", "plain text", "plain text", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("OUT", c.written);
    const LineRunResult r = RunOnCallerLine(door, Shell("cat OUT"), shortQuiet);
    SendToCaller(door, "NEXT");
    WaitOutputSent(door);
    EXPECT_EQ(c.delivered + "NEXT", ReadUntil("NEXT"));
    EXPECT_EQ(c.closingWritten, r.closingWritten);
  }
}

// What the caller's receiver says after the program's end (a ZFIN it
// repeats) is dropped until the line has been quiet for a while: it
// reaches neither the door's next prompt nor the next program.  A caller
// who never falls quiet holds the door no longer than the limit.
TEST_F(LineRelayTest, TheReceiversLastWordsAreDroppedWithinTheLimit) {
  const struct {
    const char* name;
    int repeats;
    int everyMs;
  } cases[] = {{"three repeats", 3, 100},
               {"a caller who never stops", 25, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("OUT", kZfin + "OO");
    std::thread caller([&] {
      ReadUntil("OO");
      for (int i = 0; i < c.repeats; ++i) {
        Type(kZfin);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.everyMs));
      }
    });
    const auto begin = std::chrono::steady_clock::now();
    const LineRunResult r = RunOnCallerLine(door, Shell("cat OUT"), shortQuiet);
    const auto took = std::chrono::steady_clock::now() - begin;
    caller.join();
    if (c.repeats == 3) {
      // The first may still meet the program on its way out.
      EXPECT_GE(r.dropped, static_cast<long long>(2 * kZfin.size()));
      EXPECT_EQ(0, CallerCharsWaiting(door)) << "a frame reached a prompt";
    } else {
      EXPECT_LE(took,
                std::chrono::milliseconds(shortQuiet.quietLimitMs + 1000));
      // What comes after the limit is the caller's again.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_GT(CallerCharsWaiting(door), 0);
      while (!ReadCallerChar(door).empty()) {
      }
    }
  }
}

// The caller's side of the line closes (no signal comes): the program is
// ended and the relay returns within 3 seconds.
TEST_F(LineRelayTest, AHangUpWithoutASignalEndsTheProgram) {
  std::thread caller([&] {
    ReadUntil("started");
    close(pty.master);
    pty.master = -1;
  });
  const auto begin = std::chrono::steady_clock::now();
  const LineRunResult r =
      RunOnCallerLine(door, Shell("echo started; exec sleep 30"));
  const auto took = std::chrono::steady_clock::now() - begin;
  caller.join();
  EXPECT_TRUE(r.carrierLost);
  EXPECT_FALSE(r.program.exited);
  EXPECT_LE(took, std::chrono::seconds(3));
}

}  // namespace
}  // namespace keld
