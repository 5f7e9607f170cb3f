// The toolkit's dialogs and menus on a test terminal, driven by key
// scripts; the screen is read back as the terminal shows it.
#include <gtest/gtest.h>

#include <clocale>

#include "server/toolkit/alert.h"
#include "server/toolkit/list_box.h"
#include "server/toolkit/menu.h"
#include "server/toolkit/test_screen.h"

namespace keld::toolkit {
namespace {

// Runs the alert box, list box and menu bar on scripted key and mouse events and checks what they
// return and what the screen shows. The fixture's hook takes a screen shot before an event is
// read, so shots[i] is the screen that event i of the script met, and what stands after the call
// is read with Now() or CellColour(). A script has to end with an event that closes the dialog,
// because reading past its end throws ScriptEnded. The table tests refill keys.events for each
// case and expect it empty afterwards. Rows and columns count from 1, and the last two tests need
// no terminal.
struct WidgetTest : ToolkitFixture {
  void SetUp() override {
    // The locale has to be UTF-8 before the base SetUp starts the toolkit: curses takes its
    // character encoding from the locale in force, and the frame characters compared below are not
    // ASCII.
    std::setlocale(LC_ALL, "C.UTF-8");
    ToolkitFixture::SetUp();
  }
};

// ---- Alert boxes ------------------------------------------------------

TEST_F(WidgetTest, AlertDrawsTextButtonsAndFrame) {
  // One event makes one shot, and Escape also closes the box, so the call returns.
  keys.Key(kKeyEscape);
  AlertBox(ui, 4, "Cancel ?", 10, 25, 12, 55, "YES", "GO BACK");
  ASSERT_EQ(1u, shots.size());
  const ScreenShot& s = shots[0];
  // The frame lies one cell outside the rectangle handed to AlertBox: rows 10 to 12 and columns 25
  // to 55 give corners in rows 9 and 13 and columns 24 and 56.
  EXPECT_EQ("┌", CellsAt(s, 9, 24, 1));
  EXPECT_EQ("┐", CellsAt(s, 9, 56, 1));
  EXPECT_EQ("└", CellsAt(s, 13, 24, 1));
  EXPECT_EQ("┘", CellsAt(s, 13, 56, 1));
  EXPECT_EQ("│", CellsAt(s, 10, 24, 1));
  // "Cancel ?" centred in the 31 columns 25..55.
  EXPECT_EQ("Cancel ?", CellsAt(s, 10, 36, 8));
  // The buttons share the last row and are centred as one text: 7 + 2 + 11 = 20 cells in 31
  // columns leave 5 on the left, so they start in column 30.
  EXPECT_EQ("[ YES ]  [ GO BACK ]", CellsAt(s, 12, 30, 20));
  // The first button has the focus.
  EXPECT_EQ(ui.scheme.buttonFocus, ShotColour(0, 12, 30));
  // The second button starts at 30 + 7 + 2 = 39.
  EXPECT_EQ(ui.scheme.button, ShotColour(0, 12, 39));
  EXPECT_EQ(ui.scheme.dialog, ShotColour(0, 10, 36));
}

TEST_F(WidgetTest, AlertResults) {
  struct Case {
    const char* name;
    std::vector<InputEvent> script;
    // Buttons count from 1 in the order of the captions, and 0 is Escape. The clicks follow from
    // the drawing: [ YES ] covers columns 30 to 36 of row 12 and [ GO BACK ] columns 39 to 49, so
    // column 37 is the gap between them and row 11 lies above both; neither click closes the box.
    int result;
  } cases[] = {
      {"enter", {{kKeyEnter}}, 1},
      {"tab", {{kKeyTab}, {kKeyEnter}}, 2},
      {"tab wraps", {{kKeyTab}, {kKeyTab}, {kKeyEnter}}, 1},
      {"back tab", {{kKeyBackTab}, {kKeyEnter}}, 2},
      {"right, left", {{kKeyRight}, {kKeyLeft}, {kKeyEnter}}, 1},
      {"escape", {{kKeyEscape}}, 0},
      {"tab then escape", {{kKeyTab}, {kKeyEscape}}, 0},
      {"click second", {{kKeyMouse, 12, 45}}, 2},
      {"click first", {{kKeyMouse, 12, 30}}, 1},
      {"click beside",
       {{kKeyMouse, 12, 37}, {kKeyMouse, 11, 40}, {kKeyEscape}},
       0},
      {"letter", {{'g'}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys.events.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(c.result,
              AlertBox(ui, 4, "Cancel ?", 10, 25, 12, 55, "YES", "GO BACK"));
    // Checked besides the result, because a box that closed too early, say on the click beside the
    // buttons, would leave events behind and could still return the expected number.
    EXPECT_TRUE(keys.events.empty());
  }
}

TEST_F(WidgetTest, AlertWithoutCaptionsShowsOk) {
  // With a single button Tab comes back to the same one, so Enter still gives 1.
  keys.Key(kKeyTab).Key(kKeyEnter);
  EXPECT_EQ(1, AlertBox(ui, 4, "No Request Found.", 10, 25, 12, 55));
  EXPECT_EQ("[ OK ]", CellsAt(shots[0], 12, 37, 6));
}

TEST_F(WidgetTest, AlertLinesAndThreeButtons) {
  keys.Key(kKeyTab).Key(kKeyTab).Key(kKeyEnter);
  // A "|" in the text ends a line, so "||" leaves an empty row between the two texts: rows 9, 10
  // and 11 are used, and the buttons stand in row 14, the last one given.
  EXPECT_EQ(3, AlertBox(ui, 4, "E:\\A\\B.ZIP||ERROR: File Not Exist ( 2)", 9,
                        10, 14, 70, "A", "B", "C"));
  const ScreenShot& s = shots[0];
  // Centred in the 61 columns 10 to 70: 10 cells leave 51, half of it rounded down is 25, and 10 +
  // 25 = 35.
  EXPECT_EQ("E:\\A\\B.ZIP", CellsAt(s, 9, 35, 10));
  EXPECT_EQ(std::string(61, ' '), CellsAt(s, 10, 10, 61));
  EXPECT_EQ("ERROR: File Not Exist ( 2)", CellsAt(s, 11, 27, 26));
  EXPECT_EQ("[ A ]  [ B ]  [ C ]", CellsAt(s, 14, 31, 19));
  // Shot 2 was taken after both Tabs and before Enter. The third button starts at 31 + 2 * 7 = 45.
  EXPECT_EQ(ui.scheme.buttonFocus, ShotColour(2, 14, 45));
}

TEST_F(WidgetTest, ClosedAlertShowsWhatLayUnder) {
  PutText(ui, nullptr, 10, 1, std::string(80, 'x'), {7, 1});
  // The row of x must be on the screen before the alert opens, or there would be nothing under it
  // to bring back.
  ShowScreen(ui);
  keys.Key(kKeyEnter);
  AlertBox(ui, 4, "Cancel ?", 10, 25, 12, 55, "YES");
  // A shot is indexed from 0, so element 9 is screen row 10.
  EXPECT_NE(std::string::npos, shots[0][9].find("Cancel ?"));
  EXPECT_EQ(std::string(80, 'x'), RowText(Now(), 10));
}

// ---- List boxes --------------------------------------------------------

std::vector<std::string> Letters(int n) {
  std::vector<std::string> entries;
  // Each entry starts with its own letter and ends with its 1-based number, so a letter key has
  // one match and a drawn row tells its place in the list. More than 26 entries would run past
  // 'Z'.
  for (int i = 0; i < n; ++i)
    entries.push_back(std::string(1, static_cast<char>('A' + i)) + " entry " +
                      std::to_string(i + 1));
  return entries;
}

TEST_F(WidgetTest, ListBoxDrawsTitleEntriesScrollBarAndButtons) {
  keys.Key(kKeyEscape);
  std::vector<std::string> entries = Letters(26);
  // Longer than the 15 cells of the list, to show that an entry is cut and does not run into the
  // scroll bar.
  entries[1] = "B is an entry far longer than the width of the list";
  ListBox(ui, "CD Title(s):", entries, 15);
  const ScreenShot& s = shots[0];
  // 29 columns wide from column 26, rows 5 to 20.
  EXPECT_EQ("┌", CellsAt(s, 5, 26, 1));
  EXPECT_EQ("┐", CellsAt(s, 5, 54, 1));
  EXPECT_EQ("└", CellsAt(s, 20, 26, 1));
  EXPECT_EQ("┘", CellsAt(s, 20, 54, 1));
  // The title gets a blank on both sides and is centred on the frame: 14 cells in 29 leave 7, and
  // 26 + 7 = 33.
  EXPECT_EQ(" CD Title(s): ", CellsAt(s, 5, 33, 14));
  // Entries in columns 29..43, cut or padded to 15.
  EXPECT_EQ("A entry 1      ", CellsAt(s, 7, 29, 15));
  EXPECT_EQ("B is an entry f", CellsAt(s, 8, 29, 15));
  // Rows 7 to 18 hold 12 entries at a time; the paging results further down rest on this number.
  EXPECT_EQ("L entry 12     ", CellsAt(s, 18, 29, 15));
  EXPECT_EQ("─", CellsAt(s, 19, 29, 1));  // the inner frame below them
  // The scroll bar: arrows, thumb at the top, track.
  EXPECT_EQ("↑", CellsAt(s, 7, 44, 1));
  // The arrows take the first and last entry rows, which leaves rows 8 to 17 for thumb and track.
  EXPECT_EQ("█", CellsAt(s, 8, 44, 1));
  EXPECT_EQ("▒", CellsAt(s, 9, 44, 1));
  EXPECT_EQ("↓", CellsAt(s, 18, 44, 1));
  EXPECT_EQ("[  OK  ]", CellsAt(s, 8, 46, 8));
  EXPECT_EQ("[Cancel]", CellsAt(s, 10, 46, 8));
  EXPECT_EQ(ui.scheme.listSelected, ShotColour(0, 7, 29));
  EXPECT_EQ(ui.scheme.listEntry, ShotColour(0, 8, 29));
}

TEST_F(WidgetTest, ListBoxScrollsWithTheSelection) {
  // The list opens on entry 1, so 25 steps down reach entry 26; with 12 rows the first one shown
  // is then 26 - 12 + 1 = 15.
  for (int i = 0; i < 25; ++i) keys.Key(kKeyDown);
  keys.Key(kKeyEscape);
  ListBox(ui, "T", Letters(26), 20);
  const ScreenShot& last = shots.back();
  // Entries 15..26 shown, the last selected, the thumb at the bottom.
  const ListBoxLayout l = ListBoxGeometry(20);
  EXPECT_EQ("O entry 15", CellsAt(last, 7, l.entries.left, 10));
  EXPECT_EQ("Z entry 26", CellsAt(last, 18, l.entries.left, 10));
  EXPECT_EQ("█", CellsAt(last, 17, l.scrollColumn, 1));
  EXPECT_EQ("▒", CellsAt(last, 8, l.scrollColumn, 1));
}

TEST_F(WidgetTest, ListBoxResults) {
  const ListBoxLayout l = ListBoxGeometry(20);
  // Any column inside the entries would do; taking it from the layout keeps the clicks right if
  // the box moves.
  const int entryColumn = l.entries.left + 2;
  struct Case {
    const char* name;
    std::vector<InputEvent> script;
    // The 1-based entry, or 0 for Escape and Cancel. A page is 12 entries: from 1 to 13, and from
    // 26 back to 14. Up and Down stop at the ends, while Tab goes round from the list to OK,
    // Cancel and the list again. The first entry stands in row 7, so a click in row 10 hits entry
    // 4; one click selects, and a second on the same entry chooses it.
    int result;
  } cases[] = {
      {"enter", {{kKeyEnter}}, 1},
      {"down", {{kKeyDown}, {kKeyDown}, {kKeyEnter}}, 3},
      {"up at the top", {{kKeyUp}, {kKeyEnter}}, 1},
      {"end", {{kKeyEnd}, {kKeyEnter}}, 26},
      {"past the end", {{kKeyEnd}, {kKeyDown}, {kKeyEnter}}, 26},
      {"page down", {{kKeyPageDown}, {kKeyEnter}}, 13},
      {"page up", {{kKeyEnd}, {kKeyPageUp}, {kKeyEnter}}, 14},
      {"home", {{kKeyEnd}, {kKeyHome}, {kKeyEnter}}, 1},
      {"letter", {{'e'}, {kKeyEnter}}, 5},
      {"escape", {{kKeyDown}, {kKeyEscape}}, 0},
      {"tab to OK", {{kKeyDown}, {kKeyTab}, {kKeyEnter}}, 2},
      {"tab to Cancel", {{kKeyDown}, {kKeyTab}, {kKeyTab}, {kKeyEnter}}, 0},
      {"tab round", {{kKeyTab}, {kKeyTab}, {kKeyTab}, {kKeyEnter}}, 1},
      {"click twice",
       {{kKeyMouse, 10, entryColumn}, {kKeyMouse, 10, entryColumn}},
       4},
      {"click then enter", {{kKeyMouse, 9, entryColumn}, {kKeyEnter}}, 3},
      {"click OK", {{kKeyDown}, {kKeyMouse, l.okRow, l.buttonColumn + 3}}, 2},
      {"click Cancel", {{kKeyMouse, l.cancelRow, l.buttonColumn}}, 0},
      {"click down arrow",
       {{kKeyMouse, l.entries.bottom, l.scrollColumn},
        {kKeyMouse, l.entries.bottom, l.scrollColumn},
        {kKeyEnter}},
       3},
      {"click track below the thumb",
       {{kKeyMouse, l.entries.bottom - 1, l.scrollColumn}, {kKeyEnter}},
       13},
      {"click up arrow",
       {{kKeyEnd}, {kKeyMouse, l.entries.top, l.scrollColumn}, {kKeyEnter}},
       25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys.events.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(c.result, ListBox(ui, "T", Letters(26), 20));
    EXPECT_TRUE(keys.events.empty());
  }
}

TEST_F(WidgetTest, EmptyListBoxGivesZero) {
  // With no entries neither key has anything to act on, and Enter returns the same 0 as a
  // cancelled list.
  keys.Key(kKeyDown).Key(kKeyEnter);
  EXPECT_EQ(0, ListBox(ui, "T", {}, 20));
}

// ---- Menus -------------------------------------------------------------

MenuBar SampleBar() {
  MenuBar bar;
  Menu file{"File", 'F', {}};
  // The shortcut key and the text drawn for it are separate values: Open has both, while Quit has
  // Alt-X as its key but carries the words in its own label.
  MenuItem open{"Open", 'O', KeyF(2), "F2"};
  MenuItem save{"Save", 'S', kKeyNone, ""};
  MenuItem locked{"Locked", 'L', kKeyNone, ""};
  // Locked stands right before the separator, so one step down from Save has to pass two rows that
  // cannot be chosen.
  locked.enabled = false;
  MenuItem quit{"Quit     Alt-X", 'Q', KeyAlt('x'), ""};
  // The separator takes a number like an item, which makes Quit item 5 and not 4.
  file.items = {open, save, locked, Separator(), quit};
  Menu view{"View", 'V', {}};
  MenuItem colour{"Color", 'C', kKeyNone, ""};
  colour.checked = true;
  view.items = {colour, MenuItem{"Mono", 'M', kKeyNone, ""}};
  bar.menus = {file, view};
  return bar;
}

TEST_F(WidgetTest, MenuChoices) {
  struct Case {
    const char* name;
    std::vector<InputEvent> script;
    // Both count from 1. An open menu has its first item in row 3, so a click in row 4 is item 2
    // and row 6 of File is the separator. Escape or a click outside closes the pull-down but not
    // the bar: the Enter that follows the outside click does nothing, and 'v' then opens View. A
    // shortcut works from any menu, as Alt-X does with View open.
    int menu, item;
  } cases[] = {
      {"letter, enter", {{'f'}, {kKeyEnter}}, 1, 1},
      {"alt letter, down", {{KeyAlt('f')}, {kKeyDown}, {kKeyEnter}}, 1, 2},
      {"disabled and separator skipped",
       {{'f'}, {kKeyDown}, {kKeyDown}, {kKeyEnter}},
       1,
       5},
      {"up wraps", {{'f'}, {kKeyUp}, {kKeyEnter}}, 1, 5},
      {"item letter", {{'f'}, {'s'}}, 1, 2},
      {"disabled letter ignored", {{'f'}, {'l'}, {kKeyEnter}}, 1, 1},
      {"right", {{'f'}, {kKeyRight}, {kKeyDown}, {kKeyEnter}}, 2, 2},
      {"left wraps", {{'f'}, {kKeyLeft}, {'c'}}, 2, 1},
      {"f10", {{KeyF(10)}, {kKeyEnter}}, 1, 1},
      {"shortcut", {{KeyF(2)}}, 1, 1},
      {"shortcut in a menu", {{'v'}, {KeyAlt('x')}}, 1, 5},
      {"escape closes", {{'f'}, {kKeyEscape}, {'v'}, {kKeyEnter}}, 2, 1},
      {"click title and item", {{kKeyMouse, 1, 10}, {kKeyMouse, 4, 12}}, 2, 2},
      {"click separator ignored",
       {{kKeyMouse, 1, 3}, {kKeyMouse, 6, 5}, {kKeyMouse, 3, 5}},
       1,
       1},
      {"click outside closes",
       {{kKeyMouse, 1, 3},
        {kKeyMouse, 20, 60},
        {kKeyEnter},
        {'v'},
        {kKeyEnter}},
       2,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys.events.assign(c.script.begin(), c.script.end());
    MenuChoice choice = RunMenuBar(ui, SampleBar());
    EXPECT_EQ(c.menu, choice.menu);
    EXPECT_EQ(c.item, choice.item);
    EXPECT_TRUE(keys.events.empty());
  }
}

TEST_F(WidgetTest, MenuDrawing) {
  SetScheme(ui, ColourScheme());
  // The five shots are: bar closed, File open, File with Save lit, View open, bar closed again. F2
  // comes last because Escape leaves the bar running and the shortcut ends it.
  keys.Key('f').Key(kKeyDown).Key(kKeyRight).Key(kKeyEscape).Key(KeyF(2));
  RunMenuBar(ui, SampleBar());
  ASSERT_EQ(5u, shots.size());
  // Closed: the titles from column 3, access letters in their colour.
  EXPECT_EQ("  File  View", RowText(shots[0], 1));
  const MenuColours& m = ui.scheme.menu;
  // Open on "File": the title lit, the pull-down below it.
  const ScreenShot& open = shots[1];
  // The pull-down starts one column left of its title's text, and is 22 cells wide: 20 inside and
  // two of frame.
  EXPECT_EQ("┌", CellsAt(open, 2, 2, 1));
  // Inside: check column, the longest text (14), two blanks, "F2", blank.
  EXPECT_EQ("│ Open            F2 │", CellsAt(open, 3, 2, 22));
  EXPECT_EQ("│ Save               │", CellsAt(open, 4, 2, 22));
  EXPECT_EQ("├────────────────────┤", CellsAt(open, 6, 2, 22));
  EXPECT_EQ("│ Quit     Alt-X     │", CellsAt(open, 7, 2, 22));
  EXPECT_EQ("└", CellsAt(open, 8, 2, 1));
  // The last key's screen is what the terminal shows now: the View menu
  // closed again by Escape.
  EXPECT_EQ("  File  View", RowText(shots[4], 1));
  // Row 3 held the first item, so an empty row shows that the closed pull-down was wiped.
  EXPECT_EQ("", RowText(shots[4], 3));
  // The "View" pull-down (third shot) shows the check mark.
  EXPECT_EQ("│√Color │", CellsAt(shots[3], 3, 8, 9));
  // Colours as the terminal shows them after the run: all titles normal.
  EXPECT_EQ((Colour{m.normalText, m.background}), CellColour(ui, 1, 4));
  EXPECT_EQ((Colour{m.accessLetter, m.background}), CellColour(ui, 1, 3));
}

TEST_F(WidgetTest, MenuHighlightColours) {
  SetScheme(ui, ColourScheme());
  // After 'f' the File menu is open with its first item lit; the Down is there to give the hook a
  // moment at which to look.
  keys.Key('f').Key(kKeyDown);
  Colour lit, litAccess, item, itemAccess, disabled;
  // This replaces the fixture's hook, so the test takes no shots. The emptiness test must come
  // first, since front() of an empty script is undefined.
  keys.beforeEachEvent = [&]() {
    if (!keys.events.empty() && keys.events.front().key == kKeyDown) {
      lit = CellColour(ui, 1, 4);
      litAccess = CellColour(ui, 1, 3);
      item = CellColour(ui, 3, 5);
      itemAccess = CellColour(ui, 3, 4);
      // Items stand in rows 3, 4 and 5, which puts Locked in row 5. Their text starts in column 4
      // with the access letter, so column 5 shows the plain text colour.
      disabled = CellColour(ui, 5, 5);
    }
  };
  // No key here ends the menu, so the call leaves by the exception once the script is used up; the
  // colours were stored before that.
  EXPECT_THROW(RunMenuBar(ui, SampleBar()), ScriptEnded);
  const MenuColours& m = ui.scheme.menu;
  EXPECT_EQ((Colour{m.highlightText, m.highlightBackground}), lit);
  EXPECT_EQ((Colour{m.highlightAccess, m.highlightBackground}), litAccess);
  EXPECT_EQ((Colour{m.highlightText, m.highlightBackground}), item);
  EXPECT_EQ((Colour{m.highlightAccess, m.highlightBackground}), itemAccess);
  EXPECT_EQ((Colour{m.disabled, m.background}), disabled);
}

TEST(SchemeTest, MenuColours) {
  const MenuColours c = ColourScheme().menu;
  EXPECT_EQ((std::vector<int>{0, 3, 15, 8, 15, 4, 14}),
            (std::vector<int>{c.normalText, c.background, c.accessLetter,
                              c.disabled, c.highlightText,
                              c.highlightBackground, c.highlightAccess}));
  const MenuColours m = MonochromeScheme().menu;
  // The highlight swaps text and background, 0 on 7 becoming 7 on 0.
  EXPECT_EQ((std::vector<int>{0, 7, 15, 8, 7, 0, 15}),
            (std::vector<int>{m.normalText, m.background, m.accessLetter,
                              m.disabled, m.highlightText,
                              m.highlightBackground, m.highlightAccess}));
}

}  // namespace
}  // namespace keld::toolkit
