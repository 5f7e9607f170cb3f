// Running counts reach an ANSI caller as the value he can read, not as
// every step: a slow line would otherwise spend most of a search page
// redrawing numbers that the next redraw covers.
#include <gtest/gtest.h>

#include <string>

#include "common/host/clock.h"
#include "common/text/text.h"
#include "door/framework/serial_port.h"
#include "door/framework/test_door.h"
#include "door/services/positioned_text.h"

namespace keld {
namespace {

struct LiveTextTest : ::testing::Test {
  void SetUp() override {
    MakeTestDoor(door, /*remote=*/true);
    TheTestLine(door).modelsScreen = true;
  }
  void Count(int n) {
    LiveText live(door, 2, 15);
    int r = 2, c = 15;
    PrintAt(door, "<" + NumberText(n) + ">", r, c, 10, 4);
  }
  std::string Seen() const { return PlainText(Sent(door)); }
  Door door;
};

TEST_F(LiveTextTest, TheLatestValueGoesOutBeforeAnythingElse) {
  for (int n = 1; n <= 5; ++n) Count(n);
  EXPECT_EQ("", Sent(door)) << "nothing sent while the count runs";
  int r = 5, c = 1;
  PrintAt(door, "Next", r, c, 7, 0);
  EXPECT_EQ("< 5>Next", Seen());
}

TEST_F(LiveTextTest, AValueThatWaitedLongGoesOutAtTheNextStep) {
  Count(1);
  AdvanceClock(door.clock, (kLiveTextMs - 1) / 1000.0);
  Count(2);
  EXPECT_EQ("", Sent(door));
  AdvanceClock(door.clock, 0.001);
  Count(3);
  EXPECT_EQ("< 3>", Seen());
  Count(4);
  EXPECT_EQ("< 3>", Seen());
}

TEST_F(LiveTextTest, WaitingForTheCallerSendsIt) {
  Count(7);
  FlushCallerOutput(door);
  EXPECT_EQ("< 7>", Seen());
}

TEST_F(LiveTextTest, EveryValueGoesOutUnchangedWithoutTheModel) {
  TheTestLine(door).modelsScreen = false;
  for (int n = 1; n <= 3; ++n) Count(n);
  EXPECT_EQ("< 1>< 2>< 3>", Seen());
}

}  // namespace
}  // namespace keld
