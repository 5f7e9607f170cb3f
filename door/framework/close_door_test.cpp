#include "door/framework/close_door.h"

#include <gtest/gtest.h>

#include <string>

#include "common/host/clock.h"
#include "common/text/errors.h"
#include "door/framework/door.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

std::string Trimmed(const LocalScreen& screen, int row) {
  std::string s = ScreenRowText(screen, row);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The farewell's five one-second pauses are for a caller who reads
// them; after a carrier loss the door goes at once.
TEST(CloseDoor, PausesOnlyWhileSomebodyIsThere) {
  for (int lost : {0, 1}) {
    SCOPED_TRACE(lost);
    Door door;
    MakeTestDoor(door, false);
    door.fw.carrierLost = lost;
    const int64_t before = ClockNowMs(door.clock);
    EXPECT_THROW(CloseDoor(door), ProgramEnd);
    EXPECT_EQ(lost ? 0 : 5000, ClockNowMs(door.clock) - before);
    EXPECT_EQ("Closing Door . . . . . Click!", Trimmed(door.screen, 1));
  }
}

TEST(CloseDoor, FarewellAndExitCode) {
  Door door;
  MakeTestDoor(door, false);
  try {
    CloseDoor(door);
    FAIL() << "CloseDoor returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(0, end.exitCode);
  }
  EXPECT_EQ("Closing Door . . . . . Click!", Trimmed(door.screen, 1));
  EXPECT_EQ("Returning you to The Test Board . . . Please wait . . .",
            Trimmed(door.screen, 2));
  EXPECT_EQ(0x0A, ScreenAttrAt(door.screen, 1, 1));
  EXPECT_EQ(0x0D, ScreenAttrAt(door.screen, 1, 14));
  EXPECT_EQ(0x0C, ScreenAttrAt(door.screen, 1, 24));
  EXPECT_EQ(0x0E, ScreenAttrAt(door.screen, 2, 1));
  EXPECT_EQ(0x0F, ScreenAttrAt(door.screen, 2, 39));
}

// However the line, the clock or the input finds the call over, it ends
// through the door's close; a door without it (built by hand in a tool)
// just ends with its exit code.
TEST(EndCall, EveryReasonEndsThroughTheClose) {
  const struct {
    CallEnd why;
    const char* first;  // the local screen's first row
  } cases[] = {
      {CallEnd::kCarrierLost, "Carrier Dropped..."},
      {CallEnd::kTimeUp, "Sorry, but your time is up!"},
      {CallEnd::kStalled, "Closing Door . . . . . Click!"},
      {CallEnd::kDoorEnds, "Closing Door . . . . . Click!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Door door;
    MakeTestDoor(door, false);
    door.fw.exitCode = 3;
    try {
      EndCall(door, c.why);
      FAIL() << "EndCall returned";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(3, end.exitCode);
    }
    std::string screen;
    for (int row = 1; row <= 6; ++row)
      screen += Trimmed(door.screen, row) + "\n";
    EXPECT_NE(std::string::npos, screen.find(c.first)) << screen;
    EXPECT_NE(std::string::npos, screen.find("Returning you to The Test Board"))
        << screen;
  }
  Door bare;
  MakeTestDoor(bare, false);
  bare.fw.endCall = nullptr;
  bare.fw.exitCode = 4;
  try {
    EndCall(bare, CallEnd::kTimeUp);
    FAIL() << "EndCall returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(4, end.exitCode);
  }
  EXPECT_EQ("", Trimmed(bare.screen, 1));
}

}  // namespace
}  // namespace keld
