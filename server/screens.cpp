/*
 * Composes the rows of the 80-column server screen and runs its dialogs on top of the toolkit. The
 * text builders return complete rows, which RedrawScreen and the status functions write into the
 * toolkit's screen and then show. Colours are looked up from the display mode at each drawing, so
 * a changed mode appears only where something is drawn again. The dialogs return button or entry
 * numbers, and AskCdDrive loops over them until a drive is settled or given up.
 */
#include "server/screens.h"

#include "common/host/paths.h"
#include "common/text/text.h"
#include "server/toolkit/alert.h"
#include "server/toolkit/list_box.h"

namespace keld {

namespace {

using toolkit::Colour;

const char kVerticalLine[] = "\xB3";  // CP437 179

// Each pair is foreground, then background, in PC colour numbers: {0, 3} is black on cyan, {0, 7}
// black on white.
Colour BarColour(const Server& s) {
  return s.state.colourMode ? Colour{0, 3} : Colour{0, 7};
}
Colour DesktopColour(const Server& s) {
  return s.state.colourMode ? Colour{7, 1} : Colour{7, 0};
}
Colour StatusColour(const Server& s) {
  return s.state.colourMode ? Colour{15, 2} : Colour{15, 0};
}
Colour ProcessingColour(const Server& s) {
  return s.state.colourMode ? Colour{1, 7} : Colour{0, 7};
}

// Writes from column 1 and shows the result at once. The text must fill the row, or the end of a
// longer earlier message would stay visible.
void PutRow(Server& s, int row, const std::string& text, Colour colour) {
  toolkit::PutText(s.ui, nullptr, row, 1, text, colour);
  toolkit::ShowScreen(s.ui);
}

}  // namespace

std::string MenuBarLine() {
  // 54 + 1 + 25 = 80 cells, which puts the vertical line in column 55.
  return FixedWidth("  CD File Server  Display  Help", 54) + kVerticalLine +
         std::string(25, ' ');
}

std::string BarLine() {
  return FixedWidth(std::string(62, ' ') + kVerticalLine + "  KELSERV v1.1",
                    80);
}

std::string StatusText(std::string_view text) { return FixedWidth(text, 80); }

std::string ProcessingText(std::string_view path) {
  return FixedWidth("  Processing " + std::string(path) + " --> OK", 80);
}

std::string CommentingText(std::string_view destination,
                           std::string_view commentFile) {
  return FixedWidth("  Commenting " + std::string(destination) + " with " +
                        std::string(commentFile) + " ...",
                    80);
}

void RedrawScreen(Server& s) {
  toolkit::PutText(s.ui, nullptr, toolkit::kMenuBarRow, 1, MenuBarLine(),
                   BarColour(s));
  // The fill runs down to the status row and so covers the bar row too; the bar has to be written
  // after it.
  toolkit::FillBox(s.ui, nullptr,
                   {toolkit::kDesktopTop, 1, toolkit::kStatusRow, 80},
                   DesktopColour(s));
  toolkit::PutText(s.ui, nullptr, toolkit::kBarRow, 1, BarLine(), BarColour(s));
  toolkit::DrawMenuBar(s.ui, s.menus);
  toolkit::ShowScreen(s.ui);
}

void StatusLine(Server& s, std::string_view text) {
  PutRow(s, toolkit::kStatusRow, StatusText(text), StatusColour(s));
}

void ShowProcessing(Server& s, std::string_view path) {
  PutRow(s, toolkit::kStatusRow, ProcessingText(path), ProcessingColour(s));
}

void ShowCommenting(Server& s, std::string_view destination) {
  PutRow(s, toolkit::kStatusRow,
         CommentingText(destination, s.state.commentFile), StatusColour(s));
}

int ServerAlert(Server& s, std::string_view text, int top, int left, int bottom,
                int right, const std::string& button1,
                const std::string& button2, const std::string& button3) {
  return toolkit::AlertBox(s.ui, 4, text, top, left, bottom, right, button1,
                           button2, button3);
}

void NoLockAlert(Server& s, const std::string& lockName) {
  ServerAlert(s, "Cannot lock " + lockName + " in|" + s.state.homeHostDir, 9,
              10, 14, 70, "OK");
}

// The title comes from the state, not from a parameter, so a caller sets listTitle first.
int ServerListBox(Server& s, const std::vector<std::string>& entries,
                  int width) {
  // The list colours follow the display mode chosen last.
  toolkit::SetScheme(s.ui, s.state.colourMode ? toolkit::ColourScheme()
                                              : toolkit::MonochromeScheme());
  return toolkit::ListBox(s.ui, s.state.listTitle, entries, width);
}

std::vector<std::string> DriveEntries() {
  std::vector<std::string> entries;
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    entries.push_back(std::string(6, ' ') + letter + ":\\");
  return entries;
}

void AskCdDrive(Server& s) {
  const std::vector<std::string> entries = DriveEntries();
  const std::string title = s.state.listTitle;
  while (true) {
    s.state.listTitle = "CD Drive:";
    const int chosen = ServerListBox(s, entries, 9);
    // Restored before any branch, so no way out of the loop leaves the drive title behind.
    s.state.listTitle = title;
    if (chosen > 0) {
      // Entry 5 is entries[4], six blanks and "E:\"; trimmed, its first character is the drive
      // letter.
      const std::string drive = TrimLeft(entries[chosen - 1]);
      if (ServerAlert(s, "Your CD is in Drive " + drive + " ?", 10, 15, 12, 65,
                      "YES", "GO BACK") == 2)
        continue;
      // The letter only means something through the drive map.
      HostPath root = DriveRoot(s.host, drive[0]);
      if (!root.ok) {
        ServerAlert(s, root.error, 9, 10, 14, 70, "OK");
        continue;
      }
      // Both are set only once the root is known, so a drive without a host directory leaves the
      // earlier pair untouched.
      s.state.cdDrive = drive;
      s.state.cdDriveRoot = root.path;
      return;
    }
    if (ServerAlert(s, "Cancel ?", 10, 25, 12, 55, "YES", "GO BACK") == 2)
      continue;
    s.state.cdDrive.clear();
    s.state.cdDriveRoot.clear();
    return;
  }
}

}  // namespace keld
