/*
 * Tests of the text commands and the two prompts of StringService, through both of its forms. A
 * command and its argument go into the framework record, the dispatcher runs, and the result is
 * read from the return value and from door.fw. The prompts take their key from the caller's test
 * line or from the local console, and for a remote caller the bytes sent are checked too.
 */
#include "door/framework/string_service.h"

#include <gtest/gtest.h>

#include "common/host/clock.h"
#include "common/host/test_dir.h"
#include "door/framework/local_console.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// One call and the result it must give; the command may be longer than the part that is compared.
struct ServiceCase {
  const char* command;
  const char* argument;
  const char* result;
};

TEST(StringService, TextCommands) {
  const ServiceCase cases[] = {
      {"LTRIM", "  a b  ", "a b  "},
      {"ltri", "  a b  ", "a b  "},  // the command is upper-cased first
      {"RTRIM", "  a b  ", "  a b"},
      {"UPPER", "abc xyz \x84", "ABC XYZ \x84"},  // a-z only
      {"LOWER", "ABC XYZ \x8e", "abc xyz \x8e"},  // A-Z only
      {"REVERSECHAR", "abc", "cba"},
      {"REVERSECHARS", "ab", "ba"},  // eleven characters compared
      {"NAME", "JOHN SMITH", "John Smith"},
      {"NAME", "o'brien", "O'Brien"},
      {"NAME", "ST.JOHN", "St.John"},
      {"NAME", "mcDONALD", "Mcdonald"},
      {"NAME", "  anne-marie  ", "Anne-marie"},
      {"NAME", "a.b.c", "A.B.C"},
      {"NAME", "o'", "O'"},                    // nothing after the separator
      {"NAME", "JOHN  SMITH", "John  smith"},  // the second blank is passed
      {"NAME", ".jr", ".jr"},                  // a leading separator counts not
      {"NAME",
       "\x8e\x84"
       "BC",
       "\x8e\x84"
       "bc"},  // CP437 kept
      {"NAME", "", ""},
      {"NAME", "   ", ""},
      {"NAMES", "x", "X"},
  };
  // Each row needs its own door: an unmatched command leaves serviceResult as it was. On a shared
  // door "ltri" would pass on the result of the "LTRIM" row even if it were not recognised.
  for (const ServiceCase& c : cases) {
    Door door;
    MakeTestDoor(door, /*remote=*/false);
    EXPECT_EQ(c.result, StringService(door, c.command, c.argument))
        << c.command << " '" << c.argument << "'";
    EXPECT_EQ(c.result, door.fw.serviceResult);
  }
}

TEST(StringService, DayOfWeek) {
  struct DayCase {
    int year, month, day;
    const char* result;
  };
  // The clock counts weekdays from 0 for Sunday and the service adds 1, so a Wednesday gives 3 + 1
  // = 4. The leading blank comes from NumberText and belongs to the result.
  const DayCase cases[] = {
      {2025, 1, 1, " 4"},   // a Wednesday
      {2025, 1, 5, " 1"},   // Sunday
      {2025, 1, 11, " 7"},  // Saturday
  };
  for (const DayCase& c : cases) {
    Door door;
    MakeTestDoor(door, /*remote=*/false);
    SetClock(door.clock, c.year, c.month, c.day, 12, 0, 0);
    EXPECT_EQ(c.result, StringService(door, "DAYOFWEEK", ""));
  }
}

TEST(StringService, Exists) {
  TestDir dir;
  dir.Write("HERE.DAT", "x");
  Door door;
  MakeTestDoor(door, /*remote=*/false);
  // The file was written as HERE.DAT, so the "Y" must not depend on the letter case of the name
  // asked for.
  EXPECT_EQ("Y", StringService(door, "EXIST", dir.At("here.dat")));
  EXPECT_EQ("N", StringService(door, "EXIST", dir.At("GONE.DAT")));
}

TEST(StringService, UnknownCommandLeavesResultAsItWas) {
  Door door;
  MakeTestDoor(door, /*remote=*/false);
  // This call puts "cba" into serviceResult, and the later checks rely on it: a command that
  // wrongly ran on "xyz" would replace it, REVERSECHAR for example with "zyx".
  EXPECT_EQ("cba", StringService(door, "REVERSECHAR", "abc"));
  EXPECT_EQ("cba", StringService(door, "hello", "xyz"));
  EXPECT_EQ("HELLO", door.fw.serviceCommand);  // upper-cased
  EXPECT_EQ("xyz", door.fw.serviceArgument);
  EXPECT_EQ("cba", StringService(door, "REVE", "xyz"));  // needs eleven
  EXPECT_EQ("cba", StringService(door, "", "xyz"));
}

// The form without arguments works on the record alone, and it leaves the command there in upper
// case.
TEST(StringService, RecordInterface) {
  Door door;
  MakeTestDoor(door, /*remote=*/false);
  door.fw.serviceCommand = "upper";
  door.fw.serviceArgument = "abc";
  StringService(door);
  EXPECT_EQ("ABC", door.fw.serviceResult);
  EXPECT_EQ("UPPER", door.fw.serviceCommand);
}

TEST(StringService, MorePromptAnswers) {
  struct MoreCase {
    const char* keys;
    const char* answer;
  };
  // Small letters count as capitals, and any other key, such as q or a bare Enter, is taken as
  // "Y".
  const MoreCase cases[] = {
      {"Y", "Y"}, {"n", "N"}, {"C", "C"}, {"q", "Y"}, {"\r", "Y"},
  };
  for (const MoreCase& c : cases) {
    Door door;
    MakeTestDoor(door, /*remote=*/true);
    door.fw.serviceResult = "old";
    Typed(door) = c.keys;
    EXPECT_EQ(c.answer, StringService(door, "MORE", ""));
    EXPECT_EQ(c.answer, door.fw.lastAnswer);
    // The prompt sets noLineEnd to 1 for its own input; it must be 0 again afterwards, or the next
    // input would lose its line end.
    EXPECT_EQ(0, door.fw.noLineEnd);
    // Position 0 means that nothing is sent before the prompt. Colour 14 and @X0E both arrive as
    // 1;33;40, and @X0C as 1;31;40.
    EXPECT_EQ(0u, Sent(door).find(
                      "\x1b[1;33;40mMore [\x1b[1;31;40mY\x1b[1;33;40m]es, "));
    // No line end after the answer: the prompt is rubbed out in place.
    EXPECT_EQ(std::string::npos, Sent(door).find("\r\n"));
    // Back, blank, back is how one character is rubbed out, so the output ends with the erasing.
    EXPECT_EQ("\b \b", Sent(door).substr(Sent(door).size() - 3));
  }
}

TEST(StringService, PressAnyKeyKeepsResult) {
  Door door;
  MakeTestDoor(door, /*remote=*/true);
  door.fw.serviceResult = "kept";
  Typed(door) = "x";
  EXPECT_EQ("kept", StringService(door, "PRESS", ""));
  // The key must be taken from the line, or the next prompt would read it as its answer.
  EXPECT_EQ("", Typed(door));
  // The searched text stops at the bracket because a colour sequence follows it in the bytes sent.
  EXPECT_NE(std::string::npos,
            Sent(door).find(std::string(25, ' ') + "Press ["));
  EXPECT_EQ(std::string::npos, Sent(door).find("\r\n"));
}

// With a local caller the key comes from the console instead of the line, and is upper-cased just
// the same.
TEST(StringService, LocalKeyAnswersThePrompt) {
  Door door;
  MakeTestDoor(door, /*remote=*/false);
  InjectLocalKeys(door.console, "c");
  EXPECT_EQ("C", StringService(door, "MORE", ""));
}

}  // namespace
}  // namespace keld
