#include "door/framework/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/host/clock.h"
#include "common/host/serial_device.h"
#include "common/host/test_dir.h"
#include "common/host/test_pty.h"
#include "common/text/errors.h"
#include "door/framework/coded_text.h"
#include "door/framework/line_input.h"
#include "door/framework/local_ops.h"
#include "door/framework/local_screen.h"
#include "door/framework/test_caller_line.h"
#include "door/framework/test_door.h"
#include "door/framework/time_account.h"

namespace keld {
namespace {

// Everything the local screen shows in its main window, rows joined by
// "|", trailing blanks dropped.
std::string LocalText(Door& door) {
  std::string all;
  for (int row = 1; row <= 23; ++row) {
    std::string line = ScreenRowText(door.screen, row);
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) all += line + "|";
  }
  return all;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos;
       p = text.find(part, p + 1))
    ++n;
  return n;
}

TEST_F(SerialPortTest, OpenFailuresEndTheProgramWithTheirText) {
  struct {
    const char* name;
    long portSpeed;
    long lockedSpeed;
    int port;
    const char* irq;
    const char* address;
    const char* line;  // nullptr: the pseudo-terminal
    const char* shown;
  } const cases[] = {
      {"rate not in the list", 76800, 0, 1, "", "", nullptr,
       "Error -2 opening comm port|"},
      {"locked speed wins", 2400, 12345, 1, "", "", nullptr,
       "Error -2 opening comm port|"},
      {"port outside 1-16", 2400, 0, 17, "", "", nullptr,
       "Error -1 opening comm port|"},
      {"no such device", 2400, 0, 1, "", "", "/nonexistent/ttyS0",
       "Error -9 opening comm port|"},
      {"bad IRQ with an address", 2400, 0, 1, "IRQ=16", "ADDR=&H2E8", nullptr,
       "Not able to set new IRQ and Address|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Door d;
    MakeTestDoor(d, true);
    DropTestLine(d);
    d.caller.portSpeed = c.portSpeed;
    d.config.lockedSpeed = c.lockedSpeed;
    d.caller.comPortNumber = c.port;
    d.host.values["COM" + std::to_string(c.port)] =
        c.line ? c.line : caller.slavePath;
    EXPECT_EQ(0, Ends([&] { OpenCommPort(d, c.irq, c.address); }));
    EXPECT_EQ(c.shown, LocalText(d));
    EXPECT_FALSE(d.line.open);
  }
}

TEST_F(SerialPortTest, OpensAtTheRateAndWithTheOptionsGiven) {
  struct {
    long portSpeed;
    long lockedSpeed;
    int dataBits;
    const char* irq;
    const char* address;
    speed_t expected;
  } const cases[] = {
      {19200, 38400, 8, "", "", B38400},  // locked speed, driver form -384
      {57600, 0, 8, "", "", B57600},      // a Linux BBS's rate
      {115200, 0, 8, "", "", B115200},
      {2400, 0, 7, "IRQ=5", "", B2400},  // IRQ alone: no override at all
      {9600, 0, 8, "IRQ=5", "ADDR=&H2E8", B9600},  // accepted, no effect
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portSpeed);
    door.caller.portSpeed = c.portSpeed;
    door.config.lockedSpeed = c.lockedSpeed;
    door.caller.dataBits = c.dataBits;
    ASSERT_EQ(-1, Ends([&] { OpenCommPort(door, c.irq, c.address); }))
        << LocalText(door);
    ASSERT_TRUE(door.line.open);
    if (c.lockedSpeed) {
      EXPECT_EQ(c.lockedSpeed, door.caller.portSpeed);
    }
    int in, out;
    ASSERT_TRUE(SerialLineFds(door.line.driver, 1, in, out));
    struct termios t;
    ASSERT_EQ(0, tcgetattr(in, &t));
    EXPECT_EQ(c.expected, cfgetospeed(&t));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);  // flow control switched on
    CloseCommPort(door);
  }
}

TEST_F(SerialPortTest, BytesSentArriveInOrder) {
  OpenCommPort(door, "", "");
  DisplayText(door, "Hello @USER@", 0, 1, 14);
  SendToCaller(door, "\a");
  FlushCallerOutput(door);
  const std::string expected = "\x1b[1;33;40mHello JOHN DOE\r\n\a";
  EXPECT_EQ(expected, caller.Read(expected.size()));
  EXPECT_EQ("", caller.Pending());
}

TEST_F(SerialPortTest, LargeBlockWhileTheCallerReads) {
  // A real clock: the door waits for the caller's reading thread.
  door.clock = Clock{};
  door.fw.timeEndMinute = (MinuteOfDay(door.clock) + 120) % 1440;
  OpenCommPort(door, "", "");
  std::string block(100000, 0);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 13 + i / 256) & 0xFF);
  std::string got;
  std::thread reader([&] { got = caller.Read(block.size() + 3); });
  DriverSend(door, block);
  SendToCaller(door, "end");
  WaitOutputSent(door);
  reader.join();
  ASSERT_EQ(block.size() + 3, got.size());
  EXPECT_TRUE(block + "end" == got);
}

TEST_F(SerialPortTest, CallerHangingUpIsCarrierLoss) {
  OpenCommPort(door, "", "");
  EXPECT_TRUE(CarrierPresent(door));
  caller.Hangup();
  EXPECT_FALSE(CarrierPresent(door));

  door.fw.carrierWatchOff = 1;  // a transfer has the line: not noticed
  EXPECT_TRUE(CarrierPresent(door));
  SendToCaller(door, "unnoticed");
  EXPECT_EQ("", GetCallerKey(door));
  door.fw.carrierWatchOff = 0;

  EXPECT_EQ(0, Ends([&] { SendToCaller(door, "x"); }));
  EXPECT_NE(std::string::npos, LocalText(door).find("Carrier Dropped...|"))
      << LocalText(door);
  EXPECT_EQ(1, door.fw.carrierLost);
  EXPECT_EQ(1, door.caller.portSpeed);
  EXPECT_FALSE(door.line.open);  // released
}

TEST_F(SerialPortTest, EveryCallerOperationWatchesTheCarrier) {
  const struct {
    const char* name;
    void (*operation)(Door&);
  } cases[] = {
      {"CallerCharsWaiting", [](Door& d) { CallerCharsWaiting(d); }},
      {"ReadCallerChar", [](Door& d) { ReadCallerChar(d); }},
      {"GetCallerKey", [](Door& d) { GetCallerKey(d); }},
      {"DisplayText", [](Door& d) { DisplayText(d, "x", 0, 0, -5); }},
      {"NewLines", [](Door& d) { NewLines(d, 2); }},
      {"WaitSeconds", [](Door& d) { WaitSeconds(d, 2); }},
  };
  // PrintAt of door/services: its test beside it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTheCarrierWatched(c.operation);
  }
}

TEST_F(SerialPortTest, OutputThatHasWaitedGoesOutAtTheNextTextsEnd) {
  OpenCommPort(door, "", "");
  DisplayText(door, "a", 0, 0, -5);
  DisplayText(door, "b", 0, 0, -5);
  EXPECT_EQ("", caller.Pending());
  AdvanceClock(door.clock, kOutputDelayMs / 1000.0);
  DisplayText(door, "c", 0, 0, -5);
  EXPECT_EQ("abc", caller.Read(3));
}

TEST_F(SerialPortTest, CarrierLossWithinATextIsSeenAtItsEnd) {
  OpenCommPort(door, "", "");
  CallerText page(door);
  SendToCaller(door, "row 1");
  caller.Hangup();
  {
    // Neither the pieces of a text nor a text within it look at the line.
    CallerText row(door);
    SendToCaller(door, "row 2");
    row.End();
  }
  SendToCaller(door, "row 3");
  EXPECT_TRUE(door.line.open);
  EXPECT_EQ(0, Ends([&] { page.End(); }));
  EXPECT_EQ(1, door.fw.carrierLost);
  EXPECT_FALSE(door.line.open);
}

TEST_F(SerialPortTest, TextBesideAKeyPollLeavesTheLookToIt) {
  OpenCommPort(door, "", "");
  caller.Hangup();
  CallerText prompt(door);
  SendToCaller(door, "prompt");
  prompt.EndAtKeyPoll();
  EXPECT_TRUE(door.line.open);  // not looked at yet
  EXPECT_EQ(0, Ends([&] { GetCallerKey(door); }));
  EXPECT_EQ(1, door.fw.carrierLost);
  EXPECT_FALSE(door.line.open);
}

TEST_F(SerialPortTest, WaitForTheCallerEndsWhenAKeyArrives) {
  // A real clock: a wait that sleeps its whole round would take a minute.
  door.clock = Clock{};
  door.fw.timeEndMinute = (MinuteOfDay(door.clock) + 120) % 1440;
  OpenCommPort(door, "", "");
  caller.Type("k");
  AwaitInput(door);
  const auto start = std::chrono::steady_clock::now();
  AwaitCallerInput(door, 60000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ("k", GetCallerKey(door));
}

// A long wait for a key ends at once for what ends the call: the caller
// hanging up, or a hang-up signal, also one that came just before the
// wait began (between the door's last look and its sleep).
TEST(WaitForTheCaller, EndsAtOnceWhenTheCallEnds) {
  struct {
    const char* name;
    void (*end)(CallerEnd&);
  } const cases[] = {
      {"the caller hangs up", [](CallerEnd& caller) { caller.Hangup(); }},
      {"a hang-up signal before the wait",
       [](CallerEnd&) { ASSERT_EQ(0, raise(SIGHUP)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerEnd caller;
    Door d;
    MakeTestDoor(d, true);
    DropTestLine(d);
    d.config.bbsType = "LOCAL";
    d.caller.comPortNumber = 1;
    d.host.values["COM1"] = caller.slavePath;
    // A real clock: a wait that sleeps its whole time would take a minute.
    d.clock = Clock{};
    d.fw.timeEndMinute = (MinuteOfDay(d.clock) + 120) % 1440;
    OpenCommPort(d, "", "");  // installs the door's signal handlers
    c.end(caller);
    const auto start = std::chrono::steady_clock::now();
    AwaitCallerInput(d, 60000);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(30));
    EXPECT_FALSE(CarrierPresent(d));
    CloseCommPort(d);
    SerialClearHangupSignal();
  }
}

TEST_F(SerialPortTest, CallerWhoNeverReadsCannotHangTheDoor) {
  struct {
    const char* name;
    int minutesLeft;
    int inputTimeoutSeconds;
    bool timeUpMessage;
  } const cases[] = {
      {"time runs out", 2, 300, true},
      {"line stalls for the inactivity limit", 60, 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerEnd silent;  // never reads a byte
    Door d;
    MakeTestDoor(d, true);
    DropTestLine(d);
    d.config.bbsType = "LOCAL";
    d.caller.comPortNumber = 1;
    d.host.values["COM1"] = silent.slavePath;
    d.fw.timeEndMinute = MinuteOfDay(d.clock) + c.minutesLeft;
    d.fw.inputTimeoutSeconds = c.inputTimeoutSeconds;
    d.fw.warningsGiven = 1;  // no minute warnings in the way
    OpenCommPort(d, "", "");
    const int64_t start = ClockNowMs(d.clock);
    const std::string chunk(4000, 'x');
    int rounds = 0;
    EXPECT_EQ(0, Ends([&] {
                for (; rounds < 100000; ++rounds) DriverSend(d, chunk);
              }));
    EXPECT_LT(rounds, 100000);
    const int64_t waited = ClockNowMs(d.clock) - start;
    if (c.timeUpMessage) {
      EXPECT_GE(waited, (c.minutesLeft - 1) * 60000);
      EXPECT_NE(std::string::npos,
                LocalText(d).find("Sorry, but your time is up!"));
    } else {
      EXPECT_GE(waited, c.inputTimeoutSeconds * 1000);
      // The kernel may still take a few bytes into the pseudo-terminal a
      // moment later on a busy machine, restarting the stall count once or
      // twice; what matters is that the door ends well before its hour.
      EXPECT_LT(waited, c.inputTimeoutSeconds * 3 * 1000);
      EXPECT_EQ(std::string::npos, LocalText(d).find("time is up"));
    }
    EXPECT_NE(std::string::npos, LocalText(d).find("Closing Door"));
    EXPECT_TRUE(d.line.discarding);
    CloseCommPort(d);
  }
}

// The door's line, counting its key polls: each pass of the input's loop
// makes one, so the count is how often an idle door woke.
struct CountedLine final : LineDevice {
  CountedLine(std::unique_ptr<LineDevice> line, int& count)
      : inner(std::move(line)), polls(count) {}
  int Send(std::string_view bytes) override { return inner->Send(bytes); }
  long WriteNow(std::string_view bytes) override {
    return inner->WriteNow(bytes);
  }
  bool Pump() override { return inner->Pump(); }
  bool PumpOut() override { return inner->PumpOut(); }
  int WatchAndPump() override {
    ++polls;
    return inner->WatchAndPump();
  }
  int WatchAndReceive() override {
    ++polls;
    return inner->WatchAndReceive();
  }
  int ModemStatus() override { return inner->ModemStatus(); }
  bool Peek(char& byte) const override { return inner->Peek(byte); }
  bool Take(char& byte) override { return inner->Take(byte); }
  int ReceiveCount(int* error) override { return inner->ReceiveCount(error); }
  int ReceiveWaiting() const override { return inner->ReceiveWaiting(); }
  int TransmitStatus() override { return inner->TransmitStatus(); }
  int TransmitRoom() const override { return inner->TransmitRoom(); }
  bool Fds(int& in, int& out) const override { return inner->Fds(in, out); }
  bool EndWakesWait() const override { return inner->EndWakesWait(); }
  bool ModelsScreen() const override { return inner->ModelsScreen(); }
  std::unique_ptr<LineDevice> inner;
  int& polls;
};

// A door waiting at a prompt sleeps until something on its screen must
// change: on a real line, with the clock run fast, it gives every warning
// and ends at the time-out, waking a few times a minute of its clock where
// it once woke a hundred times a second.
TEST(IdlePrompt, WakesOnlyWhenTheScreenMustChange) {
  struct {
    const char* name;
    int minutesLeft;
    int inputTimeoutSeconds;
    std::vector<std::string> texts;  // shown, in this order
  } const cases[] = {
      {"the time runs out",
       6,
       3600,
       {"You have 5 minutes remaining.", "You have 3 minutes remaining.",
        "You have 1 minute remaining.", "Sorry, but your time is up!"}},
      {"the keyboard time-out",
       60,
       150,
       {"Sorry, but your keyboard time has expired!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerEnd caller;
    Door d;
    MakeTestDoor(d, true);
    DropTestLine(d);
    d.config.bbsType = "LOCAL";
    d.caller.comPortNumber = 1;
    d.host.values["COM1"] = caller.slavePath;
    // Ten minutes of the clock in half a second.
    RunClockFrom(d.clock, 2026, 12, 22, 10, 0, 30, 1200);
    d.fw.timeEndMinute = MinuteOfDay(d.clock) + c.minutesLeft;
    d.fw.inputTimeoutSeconds = c.inputTimeoutSeconds;
    OpenCommPort(d, "", "");
    int polls = 0;
    d.line.device =
        std::make_unique<CountedLine>(std::move(d.line.device), polls);
    const int64_t start = ClockNowMs(d.clock);
    bool ended = false;
    try {
      InputLine(d, "Name? ", 0, 0, 14);
    } catch (const ProgramEnd&) {
      ended = true;
    }
    EXPECT_TRUE(ended);
    const std::string shown = LocalText(d);
    size_t at = 0;
    for (const std::string& text : c.texts) {
      at = shown.find(text, at);
      EXPECT_NE(std::string::npos, at) << text;
    }
    // At the old hundred a second this stretch cost tens of thousands.
    const int64_t seconds = (ClockNowMs(d.clock) - start) / 1000;
    EXPECT_GE(seconds,
              std::min(c.minutesLeft * 60 - 30, c.inputTimeoutSeconds));
    EXPECT_LE(polls,
              4 * (seconds / 60 + 1) + 4 * static_cast<int>(c.texts.size()));
    CloseCommPort(d);
  }
}

TEST(GetCallerKey, EnterTailsBelongToTheEnter) {
  struct {
    const char* name;
    std::string typed;
    std::string keys;  // the keys given, in order
  } const cases[] = {
      {"CR LF", std::string("1\r\n2", 4), "1\r2"},
      {"CR NUL",
       std::string("1\r\0"
                   "2",
                   4),
       "1\r2"},
      {"two Enters", std::string("\r\r\n\r\0", 5), "\r\r\r"},
      {"LF without CR", std::string("\n\0a", 3), std::string("\n\0a", 3)},
      {"CR LF LF", std::string("\r\n\n", 3), "\r\n"},
      {"CR then text", "\rab", "\rab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Door door;
    MakeTestDoor(door, true);
    Typed(door) = c.typed;
    std::string keys;
    for (int i = 0; i < 10; ++i) keys += GetCallerKey(door);
    EXPECT_EQ(c.keys, keys);
    EXPECT_EQ(0, CallerCharsWaiting(door));
  }
}

// A UTF-8 caller gets the door's CP437 bytes as their characters, and his
// characters come back as CP437 bytes, also when a character's bytes are
// split between two reads; what CP437 has not got is dropped.
TEST(CallerCharset, Utf8CallerSeesCharactersAndTypesCp437) {
  Door door;
  MakeTestDoor(door, true);
  ChooseCallerCharset(door, CallerCharset::kUtf8);
  SendToCaller(door, "\xC9\xCD\xBB \x1b[1;33mOK\x82\x10\x0E\x7F\a\b\t\f\r\n");
  EXPECT_EQ("╔═╗ \x1b[1;33mOKé►♫⌂\a\b\t\f\r\n", Sent(door));

  struct {
    const char* name;
    std::string typed;
    std::string keys;
  } const cases[] = {
      {"plain", "ab\r", "ab\r"},
      {"accents", "\xC3\xA9t\xC3\xA9", "\x82t\x82"},
      {"box drawing", "\xE2\x95\x94", "\xC9"},
      {"not in CP437, and an emoji", "x\xE2\x82\xACy\xF0\x9F\x98\x80z", "xyz"},
      {"stray and cut-off bytes",
       "\x80"
       "a\xC3"
       "b\xFF"
       "c",
       "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Typed(door) = c.typed;
    std::string keys;
    for (int i = 0; i < 20; ++i) keys += GetCallerKey(door);
    EXPECT_EQ(c.keys, keys);
  }
  // One character in two reads.
  Typed(door) = "\xC3";
  EXPECT_EQ("", GetCallerKey(door));
  Typed(door) = "\xA9";
  EXPECT_EQ("\x82", GetCallerKey(door));

  ChooseCallerCharset(door, CallerCharset::kCp437);
  Sent(door).clear();
  SendToCaller(door, "\xCD");
  EXPECT_EQ("\xCD", Sent(door));
  Typed(door) = "\xC3\xA9";
  EXPECT_EQ("\xC3", GetCallerKey(door));
}

// AUTO asks the terminal where "é" in UTF-8 took the cursor: one column
// on is UTF-8; two (a glyph for each byte, as CP437 and Latin-1 terminals
// show it), a garbled answer or none within a second is CP437.  The
// answers are those real terminals give in each mode.  Keys typed around
// the answer are not taken for it and stay, in order, for the first
// prompt.
TEST(CallerCharset, AutoAsksTheTerminal) {
  struct {
    const char* name;
    int ansiMode;
    std::string answer;
    bool utf8;
    std::string keys;  // what the first prompt gets afterwards
  } const cases[] = {
      {"UTF-8 terminal", 1, "\x1b[7;2R", true, ""},
      {"CP437 terminal", 1, "\x1b[7;3R", false, ""},
      {"xterm in 8-bit (Latin-1) mode", 1, "\x1b[24;3R", false, ""},
      {"no answer", 1, "", false, ""},
      {"a garbled answer", 1, "\x1b[zz;2R", false, "\x1b[zz;2R"},
      {"keys, then the answer", 1, "1\r\x1b[12;2R", true, "1\r"},
      {"keys around the answer", 1, "x\x1b[12;2Ry", true, "xy"},
      {"a caller without ANSI is not asked", 0, "\x1b[7;2R", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Door door;
    MakeTestDoor(door, true, c.ansiMode);
    Typed(door) = c.answer;
    const int64_t before = ClockNowMs(door.clock);
    ChooseCallerCharset(door, CallerCharset::kAuto);
    EXPECT_EQ(c.utf8, door.line.utf8);
    if (c.ansiMode == 1) {
      EXPECT_EQ(std::string("\r\xC3\xA9\x1b[6n\r\x1b[K"), Sent(door));
      EXPECT_LE(ClockNowMs(door.clock) - before, 1000);
    } else {
      EXPECT_EQ("", Sent(door));
    }
    std::string keys;
    ClockIdle(door.clock, 1000);  // past the hold of a report's start
    for (std::string key = GetCallerKey(door); !key.empty();
         key = GetCallerKey(door))
      keys += key;
    EXPECT_EQ(c.keys, keys);
  }
  CallerCharset charset;
  for (const char* value : {"", "cp437", "CP437"}) {
    EXPECT_TRUE(ParseCallerCharset(value, charset));
    EXPECT_EQ(CallerCharset::kCp437, charset);
  }
  for (const char* value : {"utf-8", "UTF8", " UTF-8 "}) {
    EXPECT_TRUE(ParseCallerCharset(value, charset));
    EXPECT_EQ(CallerCharset::kUtf8, charset);
  }
  EXPECT_TRUE(ParseCallerCharset("Auto", charset));
  EXPECT_EQ(CallerCharset::kAuto, charset);
  EXPECT_FALSE(ParseCallerCharset("latin1", charset));
  EXPECT_EQ(CallerCharset::kCp437, charset);
}

// A cursor-position report is never typing, whenever it comes (an answer
// to the log-in's question after its second, on a slow line): it is
// taken out of the caller's keys at every prompt, also when it comes in
// pieces.  What only starts like one is keys: at once when a byte shows
// it is none, after half a second of the door's clock when nothing more
// comes (an Escape typed alone).
TEST(CallerKeys, CursorReportsAreNeverTyping) {
  struct {
    const char* name;
    std::vector<std::string> pieces;  // as they arrive, a key poll between
    std::string keys;
  } const cases[] = {
      {"a late answer among keys", {"12\x1b[24;2R\r"}, "12\r"},
      {"an answer in pieces", {"5\x1b[", "24;", "80R6"}, "56"},
      {"an arrow key", {"\x1b[A"}, "\x1b[A"},
      {"Escape alone", {"\x1b"}, "\x1b"},
      {"Escape, then an answer", {"\x1b\x1b[3;2R"}, "\x1b"},
      {"too many digits", {"\x1b[12345;1R"}, "\x1b[12345;1R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Door door;
    MakeTestDoor(door, true);
    std::string keys;
    for (const std::string& piece : c.pieces) {
      Typed(door) += piece;
      for (std::string key = GetCallerKey(door); !key.empty();
           key = GetCallerKey(door))
        keys += key;
    }
    ClockIdle(door.clock, 499);
    for (std::string key = GetCallerKey(door); !key.empty();
         key = GetCallerKey(door))
      keys += key;
    ClockIdle(door.clock, 1);
    for (std::string key = GetCallerKey(door); !key.empty();
         key = GetCallerKey(door))
      keys += key;
    EXPECT_EQ(c.keys, keys);
  }
}

TEST_F(SerialPortTest, EnterTailArrivingLaterNeverReachesTheNextPrompt) {
  OpenCommPort(door, "", "");
  caller.Type("1\r");
  AwaitInput(door);
  std::string keys;
  for (int i = 0; i < 200 && keys.size() < 2; ++i) keys += GetCallerKey(door);
  EXPECT_EQ("1\r", keys);
  caller.Type("\n");  // the LF of that Enter, in a packet of its own
  AwaitInput(door);
  EXPECT_EQ(0, CallerCharsWaiting(door));
  caller.Type("y");
  AwaitInput(door);
  EXPECT_EQ("y", GetCallerKey(door));
}

TEST(LocalMode, NoLineAtAll) {
  Door door;
  MakeTestDoor(door, false);
  Typed(door) = "k";
  EXPECT_TRUE(CarrierPresent(door));
  SendToCaller(door, "nothing");
  DriverSend(door, "nothing");
  WaitOutputSent(door);
  EXPECT_EQ("", Sent(door));
  EXPECT_EQ("", GetCallerKey(door));
  EXPECT_EQ("", ReadCallerChar(door));
  EXPECT_EQ(0, CallerCharsWaiting(door));
}

// A remote caller whose port is not open (yet): the door's output for him
// goes nowhere and no key comes, and a wait for him just lets the time go.
TEST(NoLine, RemoteCallerGetsNothingAndTypesNothing) {
  Door door;
  MakeTestDoor(door, true);
  DropTestLine(door);
  EXPECT_TRUE(CarrierPresent(door));
  DisplayText(door, "Hello @USER@", 1, 1, 14);
  SendToCaller(door, "nothing");
  DriverSend(door, "nothing");
  FlushCallerOutput(door);
  WaitOutputSent(door);
  EXPECT_EQ("", GetCallerKey(door));
  EXPECT_EQ(0, CallerCharsWaiting(door));
  const int64_t before = ClockNowMs(door.clock);
  AwaitCallerInput(door, 500);
  EXPECT_EQ(before + 500, ClockNowMs(door.clock));
  EXPECT_EQ(0, door.fw.carrierLost);
}

// The tests' line goes the way of the caller's: a key already there ends
// the door's wait for him at once.
TEST(TestLine, AKeyWaitingEndsTheWaitAtOnce) {
  Door door;
  MakeTestDoor(door, true);
  Typed(door) = "k";
  const int64_t before = ClockNowMs(door.clock);
  AwaitCallerInput(door, 500);
  EXPECT_EQ(before, ClockNowMs(door.clock));
  EXPECT_EQ("k", GetCallerKey(door));
}

// Texts for an ANSI caller, some of which his terminal's model shortens.
void ShowSomeTexts(Door& door) {
  DisplayText(door, "Hello @USER@", 1, 1, 14);
  DisplayText(door, "Same colour", 1, 1, 14);
  SendToCaller(door, "\x1b[5;10H\x1b[1;33m\x1b[1;33mhere\x1b[5;14H!");
}

// With `modelsScreen` the tests' line gets the very bytes the caller's
// port gets; without it, the texts as the door wrote them.
TEST_F(SerialPortTest, TestLineThroughTheModelGetsWhatThePortGets) {
  Door written;
  MakeTestDoor(written, true);
  ShowSomeTexts(written);
  Door modelled;
  MakeTestDoor(modelled, true);
  TheTestLine(modelled).modelsScreen = true;
  ShowSomeTexts(modelled);
  WaitOutputSent(modelled);
  const std::string& expected = Sent(modelled);
  EXPECT_LT(expected.size(), Sent(written).size());

  OpenCommPort(door, "", "");
  ShowSomeTexts(door);
  WaitOutputSent(door);
  EXPECT_EQ(expected, caller.Read(expected.size()));
  EXPECT_EQ("", caller.Pending());
}

// The door's standard input and output on the slave, as a Linux BBS
// starts a native door in its cooked, echoing pseudo-terminal.
struct StdioOnSlave {
  explicit StdioOnSlave(const std::string& slave) {
    std::fflush(stdout);
    savedIn = dup(STDIN_FILENO);
    savedOut = dup(STDOUT_FILENO);
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdioOnSlave() {
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
  }
  int savedIn, savedOut;
};

TEST_F(SerialPortTest, StdioRawWhileOpenRestoredAfterAHangupSignal) {
  int probe = open(caller.slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  struct termios before, during, after;
  ASSERT_EQ(0, tcgetattr(probe, &before));
  ASSERT_TRUE(before.c_lflag & (ECHO | ICANON));
  door.host.values["COM1"] = "stdio";
  door.caller.portSpeed = 57600;
  bool openedWithCarrier = false;
  int ended = -2;
  std::string keys;
  {
    StdioOnSlave stdio(caller.slavePath);
    ended = Ends([&] {
      OpenCommPort(door, "", "");
      tcgetattr(probe, &during);
      openedWithCarrier = CarrierPresent(door);
      DisplayText(door, "Pick:", 0, 0, -5);
      caller.Type("1\r\n");
      AwaitInput(door);
      for (int i = 0; i < 200 && keys.size() < 2; ++i)
        keys += GetCallerKey(door);
      raise(SIGHUP);  // the BBS saw the caller hang up
      GetCallerKey(door);
    });
  }
  EXPECT_EQ(0, ended);
  EXPECT_TRUE(openedWithCarrier);
  EXPECT_EQ("1\r", keys);
  EXPECT_FALSE(during.c_lflag & (ECHO | ICANON));
  EXPECT_FALSE(during.c_oflag & OPOST);
  EXPECT_EQ("Pick:", caller.Read(5));
  EXPECT_EQ("", caller.Pending());  // no echo of the keys typed
  EXPECT_EQ(1, door.fw.carrierLost);
  EXPECT_FALSE(door.line.open);
  ASSERT_EQ(0, tcgetattr(probe, &after));
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  close(probe);
}

TEST(TimeWarnings, EachOnceAndSkippedMinutesNotGiven) {
  Door door;
  MakeTestDoor(door, true);
  SetClock(door.clock, 2026, 12, 22, 10, 0, 0);
  door.fw.timeEndMinute = 10 * 60 + 6;
  // Minutes left 6, 5, 5, 4, 3.
  for (int minute : {0, 1, 1, 2, 3}) {
    SetClock(door.clock, 2026, 12, 22, 10, minute, 30);
    DisplayText(door, "line", 0, 1, -5);
  }
  const std::string& sent = Sent(door);
  EXPECT_EQ(1u, Count(sent, "You have 5 minutes remaining."));
  EXPECT_EQ(1u, Count(sent, "You have 3 minutes remaining."));
  EXPECT_EQ(0u, Count(sent, "minute remaining."));
  EXPECT_NE(std::string::npos,
            sent.find("\r\n\x1b[1;31;40mYou have 5 minutes remaining.\a\r\n"));
  EXPECT_EQ(3, door.fw.warningsGiven);
  EXPECT_EQ(5u, Count(sent, "line"));

  // Minutes given back by a credit do not bring the 5-minute warning back.
  TimeWarnings(door, 5);
  EXPECT_EQ(1u, Count(Sent(door), "You have 5 minutes remaining."));

  // From 6 straight to 4 and 2: nothing at all.
  Door skipped;
  MakeTestDoor(skipped, true);
  for (int left : {6, 4, 2}) TimeWarnings(skipped, left);
  EXPECT_EQ("", Sent(skipped));
  EXPECT_EQ(0, skipped.fw.warningsGiven);
}

TEST(TimeWarnings, TimeUpClosesTheDoorInBothModes) {
  for (bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    Door door;
    MakeTestDoor(door, remote);
    door.config.bbsType = "LOCAL";
    SetClock(door.clock, 2026, 12, 22, 10, 45, 10);  // the end minute
    int exitCode = -1;
    try {
      DisplayText(door, "next line", 0, 1, -5);
    } catch (const ProgramEnd& end) {
      exitCode = end.exitCode;
    }
    EXPECT_EQ(0, exitCode);
    EXPECT_EQ(99, door.fw.warningsGiven);
    EXPECT_NE(std::string::npos,
              LocalText(door).find("Sorry, but your time is up!"));
    if (remote) {
      EXPECT_NE(std::string::npos,
                Sent(door).find("\r\n\r\n\x1b[1;31;40mSorry, but your time "
                                "is up!\a\r\n"));
    }
    // The message comes before the line that was to be shown.
    EXPECT_EQ(std::string::npos, LocalText(door).find("next line"));
  }
}

TEST(WaitSeconds, LocalModeWaitsForTheClock) {
  Door door;
  MakeTestDoor(door, false);
  SetClock(door.clock, 2026, 12, 22, 10, 0, 0, 50);
  WaitSeconds(door, 1);
  EXPECT_EQ(10 * 3600 + 1, WholeSecondOfDay(door.clock));
}

TEST(WaitSeconds, EndsAcrossMidnight) {
  Door door;
  MakeTestDoor(door, false);
  SetClock(door.clock, 2026, 12, 22, 23, 59, 59);
  WaitSeconds(door, 1);  // ends at exactly midnight
  EXPECT_EQ(0, WholeSecondOfDay(door.clock));
  SetClock(door.clock, 2026, 12, 22, 23, 59, 58);
  WaitSeconds(door, 5);
  EXPECT_EQ(3, WholeSecondOfDay(door.clock));
}

}  // namespace
}  // namespace keld
