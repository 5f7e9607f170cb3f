/*
 * Runs texts through the coded-text functions on doors built by MakeTestDoor and compares the
 * outcome on both sides: the bytes in Sent for the caller, the row text and attributes of the
 * screen model for the local side. Local doors serve where the shown text is enough, remote ones
 * where the exact bytes matter. Cursor and colours live in the Door and carry over from text to
 * text, so table cases build a fresh one each.
 */
#include "door/framework/coded_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/framework/both_screens.h"
#include "door/framework/local_ops.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

constexpr char kEsc = '\x1b';

// The trim also removes blanks the text itself ended with, so a case can't check those here. On a
// blank row find_last_not_of gives npos, and npos + 1 wraps to 0, which yields an empty string.
std::string Row1(Door& door) {
  std::string row = ScreenRowText(door.screen, 1);
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

struct CodedCase {
  const char* text;
  const char* shown;
};

// The odd results follow from how far the scanner skips: in "me@home" the unpaired "@" takes the
// "h" with it, in "@Xb1" the "b" is the blink code and leaves "1" as plain text, and in "cut@X0"
// the missing digit counts as 0.
TEST(ShowCodedText, ShowsTextWithCodesAndMacrosResolved) {
  const CodedCase cases[] = {
      {"a@@b", "ab"},
      {"mail me@home", "mail meome"},
      {"@NOSUCH@x", "x"},
      {"@Xb1", "1"},
      {"@X0Fhello", "hello"},
      {"cut@X", "cut"},
      {"cut@X0", "cut"},
      {"@NODE@", " 1"},
      {"@USER@ on @BOARDNAME@", "JOHN DOE on The Test Board"},
      {"trailing @", "trailing"},
      {"@FIRST@", "John"},
      {"@TIMELEFT@", " 45"},
      {"@SYSDATE@ @SYSTIME@", "12-22-2026 10:00"},
  };
  for (const CodedCase& c : cases) {
    Door door;
    MakeTestDoor(door, /*remote=*/false);
    ShowCodedText(door, c.text);
    EXPECT_EQ(c.shown, Row1(door)) << "text: " << c.text;
  }
}

TEST(ShowCodedText, ColourReachesBothSides) {
  Door door;
  MakeTestDoor(door, /*remote=*/true);
  ShowCodedText(door, "@X0Fhello");
  EXPECT_EQ(std::string(1, kEsc) + "[1;37;40mhello", Sent(door));
  EXPECT_EQ(0x0F, ScreenAttrAt(door.screen, 1, 1));
  EXPECT_EQ(15, door.fw.currentForeground);
  EXPECT_EQ(0, door.fw.currentBackground);
}

// "@X14" is background 1 on the left and foreground 4 on the right, giving attribute 0x14. ANSI
// numbers red and blue the other way round from the screen attribute, hence 31 and 44 in the
// sequence.
TEST(ShowCodedText, AttributeCodes) {
  Door door;
  MakeTestDoor(door, /*remote=*/true);
  ShowCodedText(door, "@X14a@Xbb@Xic@Xnd");
  EXPECT_EQ(std::string("\x1b[0;31;44ma\x1b[5mb\x1b[7mc\x1b[0md"), Sent(door));
  EXPECT_EQ(0x14, ScreenAttrAt(door.screen, 1, 1));
  // Blink passes foreground 4 + 16 to the local screen, which shows as the top attribute bit: 0x80
  // + 0x14.
  EXPECT_EQ(0x94, ScreenAttrAt(door.screen, 1, 2));  // blinking red on blue
  EXPECT_EQ(0x41, ScreenAttrAt(door.screen, 1, 3));  // inverse
  EXPECT_EQ(0x14, ScreenAttrAt(door.screen, 1, 4));
  // The attribute codes leave the colour pair as it was.
  EXPECT_EQ(4, door.fw.currentForeground);
  EXPECT_EQ(1, door.fw.currentBackground);
}

// Only the escapes depend on ansiMode; the local screen is coloured all the same.
TEST(ShowCodedText, CallerWithoutAnsiGetsNoEscapes) {
  Door door;
  MakeTestDoor(door, /*remote=*/true, /*ansiMode=*/0);
  ShowCodedText(door, "@X0Ea@Xbb@X1Fc");
  EXPECT_EQ("abc", Sent(door));
  EXPECT_EQ(0x1F, ScreenAttrAt(door.screen, 1, 3));
}

TEST(ListLineText, KeepsColourCodesAndShowsEveryOtherAtSign) {
  const CodedCase cases[] = {
      {"mail me@home or you@there", "mail me@home or you@there"},
      {"@X0Ehot @Xbblink", "hot blink"},
      {"a@@b @CLS@ @USER@", "a@@b @CLS@ @USER@"},
      {"ends in @", "ends in @"},
      {"cut@X", "cut"},
  };
  for (const CodedCase& c : cases) {
    Door door;
    MakeTestDoor(door, /*remote=*/false);
    ShowCodedText(door, ListLineText(c.text));
    EXPECT_EQ(c.shown, Row1(door)) << "line: " << c.text;
  }
}

// ExpandMacro's value is written out directly and not scanned again, so colour codes inside a
// board or user name appear as plain characters.
TEST(ShowCodedText, MacroValuesAreNotInterpreted) {
  Door door;
  MakeTestDoor(door, /*remote=*/true);
  door.config.boardName = "@X4FBoard";
  ShowCodedText(door, "@BOARDNAME@");
  EXPECT_EQ("@X4FBoard", Sent(door));
  EXPECT_EQ("@X4FBoard", Row1(door));
}

TEST(StripCodes, RemovesCodesAndExpandsMacros) {
  Door door;
  MakeTestDoor(door, false);
  // Exactly two digits belong to the code, so "AB" stays text although both letters are
  // hexadecimal digits too.
  EXPECT_EQ("ABJOHN DOE ok", StripCodes(door, "@X1FAB@USER@ ok"));
  EXPECT_EQ("ab", StripCodes(door, "a@@b"));
  EXPECT_EQ("mail meome", StripCodes(door, "mail me@home"));
  EXPECT_EQ("1", StripCodes(door, "@Xb1"));
  EXPECT_EQ("", StripCodes(door, "@X"));
  EXPECT_EQ("x", StripCodes(door, "@NOSUCH@x"));
  // Stripping draws nothing.
  EXPECT_EQ("", Row1(door));
}

TEST(DisplayText, ColourBellAndLineEnds) {
  Door door;
  MakeTestDoor(door, true);
  // With the flag at -1 the bell also sounds locally; otherwise RingBell reaches the caller alone.
  door.caller.pageBellFlag = -1;
  DisplayText(door, "hi", 1, 2, 14);
  EXPECT_EQ("\x1b[1;33;40mhi\a\r\n\r\n", Sent(door));
  EXPECT_EQ(1, door.screen.bells);
  EXPECT_EQ(3, door.screen.windows[0].row);
  EXPECT_EQ(1, door.screen.windows[0].column);
}

TEST(DisplayText, UnchangedColourSendsNothing) {
  Door door;
  MakeTestDoor(door, true);
  ApplyColour(door, 3, 0);
  // Drops the bytes ApplyColour sent, so that only DisplayText's output is compared.
  Sent(door).clear();
  DisplayText(door, "x", 0, 0, kColourUnchanged);
  EXPECT_EQ("x", Sent(door));
  EXPECT_EQ(3, door.fw.currentForeground);
}

TEST(DisplayText, WarningGuardSkipsOneCheck) {
  Door door;
  MakeTestDoor(door, false);
  // 99 is a marker that differs from the test door's 45 minutes, so a refresh by StartText can be
  // seen.
  door.fw.minutesLeft = 99;
  door.fw.warningGuard = "N";
  DisplayText(door, "x", 0, 0, 7);
  EXPECT_EQ(99, door.fw.minutesLeft);  // not refreshed this time
  EXPECT_EQ("Y", door.fw.warningGuard);
  DisplayText(door, "y", 0, 0, 7);
  EXPECT_EQ(45, door.fw.minutesLeft);
}

// A text of coloured parts shows what the coded text of the same colours
// and texts shows, to the caller (through the model of his terminal and
// without it, with ANSI and without) and on the local screen.
TEST(DisplayColouredText, ShowsWhatItsCodedTextShows) {
  struct Case {
    std::vector<ColouredText> parts;
    const char* coded;
  };
  const Case cases[] = {
      {{{2, 0, "FILE.ZIP     "},
        {15, 0, " "},
        {12, 0, " 12.3MB"},
        {3, 0, "  03-14-95"},
        {2, 0, "  A file of the list     "}},
       "@X02FILE.ZIP     @X0F @X0C 12.3MB@X03  03-14-95@X02  A file of the "
       "list     "},
      {{{2, 0, "TAGGED.ARJ   "}, {13, 0, "<"}, {12, 0, "   100K"}},
       "@X02TAGGED.ARJ   @X0D<@X0C   100K"},
      {{{4, 1, ""}, {14, 1, "on blue"}, {7, 0, "   "}},
       "@X14@X1Eon blue@X07   "},
  };
  // Both doors start from the same colour with nothing sent, then take the two routes. The third
  // case has a part with empty text, which must still set its colour as "@X14" does.
  for (const Case& c : cases) {
    for (const int ansiMode : {1, 0}) {
      for (const bool model : {true, false}) {
        Door coded, parts;
        for (Door* door : {&coded, &parts}) {
          MakeTestDoor(*door, /*remote=*/true, ansiMode);
          TheTestLine(*door).modelsScreen = model;
          ApplyColour(*door, 7, 0);
          Sent(*door).clear();
        }
        DisplayText(coded, c.coded, 0, 0, 3);
        DisplayColouredText(parts, c.parts, 3);
        const std::string where = std::string("text ") + c.coded + ", ansi " +
                                  std::to_string(ansiMode) +
                                  (model ? ", modelled" : "");
        EXPECT_EQ(Sent(coded), Sent(parts)) << where;
        EXPECT_EQ(Row1(coded), Row1(parts)) << where;
        // Compares the whole row, since Row1 hides trailing blanks and their background colour.
        for (int column = 1; column <= 80; ++column)
          EXPECT_EQ(ScreenAttrAt(coded.screen, 1, column),
                    ScreenAttrAt(parts.screen, 1, column))
              << where << ", column " << column;
        EXPECT_EQ(coded.fw.currentForeground, parts.fw.currentForeground);
        EXPECT_EQ(coded.fw.currentBackground, parts.fw.currentBackground);
      }
    }
  }
}

// A hyphen is no separator, so "ann" stays lower case, while "'" and "." raise the letter after
// them.
TEST(CapitaliseName, Table) {
  EXPECT_EQ("John", CapitaliseName("JOHN"));
  EXPECT_EQ("Mary-ann O'Neil Jr.X", CapitaliseName("  mary-ann o'neil jr.x "));
}

}  // namespace
}  // namespace keld
