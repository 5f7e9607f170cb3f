// The geometry of the server's screen and of its dialogs, as plain
// functions without ncurses, so that every position can be tested.
//
// Conventions: rows and columns are 1-based (row 1 is the menu bar,
// column 1 the left edge), boxes are inclusive on all four sides, and
// texts are byte strings (CP437 bytes count one column each).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keld::toolkit {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kMenuBarRow = 1;
constexpr int kDesktopTop = 2;
constexpr int kDesktopBottom = 21;
constexpr int kBarRow = 22;
constexpr int kStatusRow = 23;

struct Box {
  int top = 0, left = 0, bottom = 0, right = 0;
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
  bool Contains(int row, int column) const {
    return row >= top && row <= bottom && column >= left && column <= right;
  }
};

bool ScreenLargeEnough(int rows, int columns);
// What a terminal smaller than the screen shows instead of the screen.
std::string ScreenTooSmallText(int rows, int columns);

// ---- Alert boxes -------------------------------------------------------
//
// The rows and columns an alert is given are its inside: the text and the
// buttons lie within them and the frame one row and column outside, so a
// box given rows 10 to 12 has its text on row 10 and its buttons on row 12.

Box AlertFrame(const Box& inside);

// The text lines of an alert: "|" starts a new line, a line wider than
// the box breaks at its last blank that fits (or hard at the width), and
// lines beyond `maxLines` are dropped.
std::vector<std::string> AlertTextLines(std::string_view text, int width,
                                        int maxLines);

struct ButtonPlace {
  int number = 0;     // 1..3, the alert's result for this button
  std::string label;  // "[ YES ]"
  int column = 0;     // first column of the label
};

// The buttons of an alert, laid out centred between `left` and `right`
// two columns apart.  Empty captions are left out but keep the numbers of
// the others; with all three empty one button "OK" (number 1) is shown.
std::vector<ButtonPlace> PlaceButtons(const std::vector<std::string>& captions,
                                      int left, int right);
// The number of the button at a column, 0 when there is none.
int ButtonAt(const std::vector<ButtonPlace>& buttons, int column);
std::string ButtonLabel(std::string_view caption);

// ---- List boxes --------------------------------------------------------

constexpr int kListVisible = 12;
constexpr int kListMinWidth = 14;
constexpr int kListMaxWidth = 57;

// The list box of entries `width` wide, centred on the screen:
//   frame with the title on the top row, an inner frame around the
//   entries, the entries (12 rows), the scroll bar as the inner frame's
//   right side, and the buttons OK and Cancel beside the inner frame.
struct ListBoxLayout {
  int width = 0;         // the entry width after the clamp
  Box box;               // the outer frame
  Box entries;           // the entry cells (12 rows, `width` columns)
  int scrollColumn = 0;  // the scroll bar: arrows at the entries' top
                         // and bottom rows, the track between them
  int okRow = 0, cancelRow = 0, buttonColumn = 0;
};

int ClampListWidth(int width);
ListBoxLayout ListBoxGeometry(int width);
std::string ListEntryText(std::string_view entry, int width);

// The first entry shown (0-based) so that `selected` is visible, moving
// the window as little as possible from `first`.
int FirstVisibleEntry(int first, int selected, int count, int visible);
// The thumb's offset (0-based) inside a scroll-bar track of `track`
// cells for the selected entry (0-based) of `count`.
int ScrollThumbOffset(int selected, int count, int track);

// ---- Menus -------------------------------------------------------------

// The position (0-based) of the access letter in a text: the first exact
// match of the letter, else the first match in either case; -1 if none.
int AccessIndex(std::string_view text, char letter);

// The columns where the titles of the menu bar begin: two blanks before
// each title, the first at column 3.
std::vector<int> MenuTitleColumns(const std::vector<std::string>& titles);

// The box of a pull-down menu below a title that begins at
// `titleColumn`: one row per item inside the frame, `inside` columns
// wide, kept on the screen.
Box PullDownBox(int titleColumn, int itemCount, int inside);

}  // namespace keld::toolkit
