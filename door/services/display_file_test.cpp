/*
 * Runs ShowDisplayFile on files written into a test directory and judges it mainly by what the
 * captured caller's line was sent. The caller's keys are queued before the call, because the whole
 * file is shown in one go. Who takes a queued key depends on fw.displayNoAbort: at 0 the check
 * after each line reads it, otherwise it waits for the More or press-any-key prompt. Cases that
 * share a door go through SetUp or Reset in between, which empties the captured output and both
 * key queues, while the files stay.
 */
#include "door/services/display_file.h"

#include <gtest/gtest.h>

#include "common/host/test_dir.h"
#include "door/framework/local_console.h"
#include "door/framework/local_screen.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

constexpr char kMore[] = "More [";
constexpr char kPressAnyKey[] = "Press [";

// Counts matches that do not overlap. The search moves on by the length of what, so what must not
// be empty or the loop would stand still.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos;
       p = text.find(what, p + what.size()))
    ++n;
  return n;
}

// "LINE 01" .. "LINE nn", CR LF after each.
std::string NumberedLines(int n) {
  std::string data;
  for (int i = 1; i <= n; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "LINE %02d\r\n", i);
    data += line;
  }
  return data;
}

struct DisplayFileTest : ::testing::Test {
  void SetUp() override { Reset(1); }
  // A fresh remote caller on the same door (the line keeps its capture
  // otherwise).
  void Reset(int ansiMode) {
    MakeTestDoor(door, /*remote=*/true, ansiMode);
    Sent(door).clear();
    Typed(door).clear();
    door.console.keys.clear();
  }
  // Shows a file of the test directory; the caller's keys are queued on
  // the line beforehand.
  void Show(const std::string& name, int ansiVariant, int paging,
            int pauseAtEnd, const std::string& callerKeys = "") {
    // Assigning replaces whatever an earlier call left in the queue, so a test that checks Typed
    // afterwards sees only keys of its own.
    Typed(door) = callerKeys;
    ShowDisplayFile(door, dir.At(name), ansiVariant, paging, pauseAtEnd);
  }
  int LinesShown() const {
    return static_cast<int>(Count(Sent(door), "LINE "));
  }
  // Looks at one row at a time, so a text that wraps onto the next row is not found.
  bool LocalScreenShows(const std::string& text) const {
    for (int row = 1; row <= 25; ++row)
      if (ScreenRowText(door.screen, row).find(text) != std::string::npos)
        return true;
    return false;
  }

  TestDir dir;
  Door door;
};

struct PagingCase {
  const char* keys;  // the caller's answers to the More prompts
  int lines;         // lines shown of the 60
  int prompts;       // More prompts shown
  const char* lastAnswer;
};

TEST_F(DisplayFileTest, SixtyLinesWithPaging) {
  const PagingCase cases[] = {
      {"C", 60, 1, "C"},   // continuous: the other 36 without a prompt
      {"c", 60, 1, "C"},   // the answer is upper-cased
      {"N", 24, 1, "N"},   // stops after line 24
      {"YN", 48, 2, "N"},  // another page, then asked again
      {"YY", 60, 2, "Y"},  {"xN", 48, 2, "N"},  // anything else counts as "Y"
      {"\rN", 48, 2, "N"},                      // so does a bare Enter
  };
  dir.Write("SIXTY.ANS", NumberedLines(60));
  for (const PagingCase& c : cases) {
    SetUp();
    door.fw.displayNoAbort = 1;  // the answers must reach the prompt
    Show("SIXTY.ANS", 0, 1, 0, c.keys);
    EXPECT_EQ(c.lines, LinesShown()) << "keys " << c.keys;
    EXPECT_EQ(static_cast<size_t>(c.prompts), Count(Sent(door), kMore))
        << "keys " << c.keys;
    EXPECT_EQ(c.lastAnswer, door.fw.lastAnswer) << "keys " << c.keys;
    // An empty queue shows that each prompt took exactly one key.
    EXPECT_EQ("", Typed(door)) << "keys " << c.keys;
  }
}

TEST_F(DisplayFileTest, MorePromptComesAfterLine24AndIsRubbedOut) {
  dir.Write("SIXTY.ANS", NumberedLines(60));
  door.fw.displayNoAbort = 1;
  Show("SIXTY.ANS", 0, 1, 0, "N");
  const std::string& sent = Sent(door);
  size_t more = sent.find(kMore);
  ASSERT_NE(std::string::npos, more);
  EXPECT_LT(sent.find("LINE 24"), more);
  EXPECT_EQ(std::string::npos, sent.find("LINE 25"));
  // The prompt, the echoed key, then one rub-out per column back to 1.
  EXPECT_NE(std::string::npos, sent.find("\b \b", more));
  EXPECT_FALSE(LocalScreenShows("More"));
}

TEST_F(DisplayFileTest, PagingOffShowsEverythingWithoutPrompt) {
  dir.Write("SIXTY.ANS", NumberedLines(60));
  Show("SIXTY.ANS", 0, 0, 0);
  EXPECT_EQ(60, LinesShown());
  EXPECT_EQ(0u, Count(Sent(door), kMore));
}

TEST_F(DisplayFileTest, AnyNonZeroPagingValuePages) {
  dir.Write("SIXTY.ANS", NumberedLines(60));
  door.fw.displayNoAbort = 1;
  Show("SIXTY.ANS", 0, 7, 0, "N");
  EXPECT_EQ(24, LinesShown());
}

// The prompt depends on the line count alone and comes before the next end-of-file test, so a file
// of exactly 24 lines still asks although nothing follows. The queued "Y" is there to answer it.
TEST_F(DisplayFileTest, ExactlyTwentyFourLinesEndWithMorePrompt) {
  dir.Write("FULL.ANS", NumberedLines(24));
  door.fw.displayNoAbort = 1;
  Show("FULL.ANS", 0, 1, 0, "Y");
  EXPECT_EQ(24, LinesShown());
  EXPECT_EQ(1u, Count(Sent(door), kMore));
  EXPECT_GT(Sent(door).find(kMore), Sent(door).find("LINE 24"));
}

TEST_F(DisplayFileTest, CallerBlankStopsOnlyWhenAbortAllowed) {
  dir.Write("TEN.ANS", NumberedLines(10));
  door.fw.displayNoAbort = 0;
  Show("TEN.ANS", 0, 1, 0, " ");
  EXPECT_EQ(1, LinesShown());  // stopped after the current line
  EXPECT_EQ("", Typed(door));

  SetUp();
  door.fw.displayNoAbort = 1;
  // Ten lines are too few for a More prompt, so with the key check off nothing reads the blank.
  Show("TEN.ANS", 0, 1, 0, " ");
  EXPECT_EQ(10, LinesShown());
  EXPECT_EQ(" ", Typed(door));  // left for the next prompt
}

TEST_F(DisplayFileTest, StopKeysFromEitherSide) {
  struct StopCase {
    const char* callerKey;
    const char* localKey;
    int lines;
  };
  const StopCase cases[] = {
      {"\x0b", "", 1}, {"\x18", "", 1}, {"a", "", 10}, {"", " ", 1},
      {"", "\x18", 1}, {"", "\x0b", 1}, {"", "q", 10},
  };
  dir.Write("TEN.ANS", NumberedLines(10));
  for (const StopCase& c : cases) {
    SetUp();
    door.fw.displayNoAbort = 0;
    // Has to come after SetUp, which clears the local key queue.
    InjectLocalKeys(door.console, c.localKey);
    Show("TEN.ANS", 0, 1, 0, c.callerKey);
    EXPECT_EQ(c.lines, LinesShown())
        << "caller " << int(c.callerKey[0]) << " local " << int(c.localKey[0]);
  }
}

TEST_F(DisplayFileTest, AnsiVariantOnlyForAnAnsiCaller) {
  struct VariantCase {
    int ansiMode;
    int ansiVariant;
    const char* shown;
  };
  const VariantCase cases[] = {
      {1, 1, "ANSI PICTURE"}, {0, 1, "PLAIN TEXT"}, {2, 1, "PLAIN TEXT"},
      {1, 0, "PLAIN TEXT"},   {1, 2, "PLAIN TEXT"},
  };
  dir.Write("main.ans", "PLAIN TEXT\r\n");
  dir.Write("main.ansg", "ANSI PICTURE\r\n");  // found whatever the case
  for (const VariantCase& c : cases) {
    Reset(c.ansiMode);
    Show("MAIN.ANS", c.ansiVariant, 1, 0);
    EXPECT_NE(std::string::npos, Sent(door).find(c.shown))
        << "ansiMode " << c.ansiMode << " variant " << c.ansiVariant;
  }
}

TEST_F(DisplayFileTest, NameWithoutExtensionGetsItsVariant) {
  dir.Write("NEWS", "PLAIN\r\n");
  dir.Write("NEWSG", "COLOUR\r\n");
  Show("NEWS", 1, 1, 0);
  EXPECT_NE(std::string::npos, Sent(door).find("COLOUR"));
  // Without a variant the file itself is shown.
  SetUp();
  dir.Write("ONLY.ANS", "ONLY\r\n");
  Show("ONLY.ANS", 1, 1, 0);
  EXPECT_NE(std::string::npos, Sent(door).find("ONLY"));
}

TEST_F(DisplayFileTest, MissingFileRingsAndStillPauses) {
  // With no file there is no key check after a line, so "k" reaches the pause without
  // displayNoAbort being set. The later searches start at the message, which proves that the bell
  // and the prompt follow it.
  Show("NOSUCH.ANS", 1, 1, 1, "k");
  const std::string& sent = Sent(door);
  size_t text = sent.find("File not found - Please report to sysop!");
  ASSERT_NE(std::string::npos, text);
  EXPECT_NE(std::string::npos, sent.find('\a', text));
  EXPECT_NE(std::string::npos, sent.find(kPressAnyKey, text));
  EXPECT_EQ("", Typed(door));
  EXPECT_TRUE(LocalScreenShows("File not found - Please report to sysop!"));
}

TEST_F(DisplayFileTest, PauseAtEndOnlyWhenOne) {
  dir.Write("ONE.ANS", "ONE\r\n");
  door.fw.displayNoAbort = 1;  // else the file's key check takes the key
  Show("ONE.ANS", 0, 1, 1, "k");
  EXPECT_EQ(1u, Count(Sent(door), kPressAnyKey));
  EXPECT_EQ("", Typed(door));
  SetUp();
  Show("ONE.ANS", 0, 1, 2, "k");
  EXPECT_EQ(0u, Count(Sent(door), kPressAnyKey));
}

TEST_F(DisplayFileTest, CodesAndMacrosWorkInTheFile) {
  dir.Write("CODES.ANS", "@X0Fhello @USER@\r\n");
  Show("CODES.ANS", 0, 1, 0);
  // Attribute 0F is bright white on black, hence 1;37;40. The closing CR LF comes from NewLines,
  // not from the file.
  EXPECT_NE(std::string::npos,
            Sent(door).find("\x1b[1;37;40mhello JOHN DOE\r\n"));
}

TEST_F(DisplayFileTest, BinaryJunkAndNoFinalLineEndAreShown) {
  std::string junk;
  // CR and LF would split the line, 0x1a would end the text and "@" could start a code or macro,
  // so these four are left out.
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != '\n' && b != 0x1a && b != '@')
      junk += static_cast<char>(b);
  dir.Write("JUNK.ANS", "FIRST\r\n" + junk + "\nLAST WITHOUT END");
  Show("JUNK.ANS", 0, 0, 0);
  const std::string& sent = Sent(door);
  EXPECT_NE(std::string::npos, sent.find("FIRST\r\n"));
  // The four bytes left out are all below 128, so index 128 of junk is byte 132. Bytes 132 to 255
  // must arrive unchanged and in order.
  EXPECT_NE(std::string::npos, sent.find(junk.substr(128)));
  EXPECT_NE(std::string::npos, sent.find("LAST WITHOUT END\r\n"));
}

TEST_F(DisplayFileTest, CtrlZEndsTheText) {
  // A hex escape takes in every hex digit that follows. "S" is not one, so this is the single byte
  // 0x1a; text starting with A to F would need a separate literal.
  dir.Write("SAUCE.ANS", "PICTURE\r\n\x1aSAUCE00 record behind the end");
  Show("SAUCE.ANS", 0, 0, 0);
  EXPECT_NE(std::string::npos, Sent(door).find("PICTURE"));
  EXPECT_EQ(std::string::npos, Sent(door).find("SAUCE00"));
}

TEST_F(DisplayFileTest, EmptyFileShowsNothing) {
  dir.Write("EMPTY.ANS", "");
  Show("EMPTY.ANS", 0, 1, 0);
  EXPECT_EQ(std::string::npos, Sent(door).find("File not found"));
  // The file exists but is at its end at once, so the loop body with its NewLines never runs.
  EXPECT_EQ(0u, Count(Sent(door), "\r\n"));
}

}  // namespace
}  // namespace keld
