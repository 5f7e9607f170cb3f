// The door's screens, cell by cell and colour by colour, against screens
// recorded once from an earlier build: whatever the door does to send
// fewer bytes, the caller must see the same thing at every moment the door
// waits for him.  Each terminal kind (caller_terminal in a tmux pane) makes
// each walk through the sample board; at each step the pane (tmux
// capture-pane -e: characters and their colours) and the cursor are read
// once the screen has settled, and compared with tests/screens/KIND/NN
// (the walk through the menus) or tests/screens/KIND/WALK/NN (the others).
//
// The walks: the menus, from the CD list to the collection of the files
// the request server delivered; the sysop's chat, typed at the door's own
// screen (the door then runs in a tmux pane of its own, the sysop's); the
// time warnings, with seven minutes in the drop file and a fast clock.
//
// The xterm-type terminal has xterm.js, the terminal web BBS clients
// embed, beside its pane: shown the same bytes, its screen must be the
// same recorded one, and, since it knows for every cell whether its
// colours are the terminal's defaults or set, the same on a terminal that
// is white on black and on one that is black on white.
//
// A blank's foreground cannot be seen (nor its bold or blink), so blanks
// compare by background (and by foreground under reverse); everything
// else compares exactly, default colours apart from explicit ones.  tmux
// leaves out a row's blanks after its last written cell, whatever a clear
// gave them: such a cell is only known to be blank.
//
// KELD_RECORD_SCREENS=1 in the environment records the screens that have
// no file yet instead of comparing them (the others are compared as
// usual); that is done once, with the build whose screens are right.  To
// record a walk anew, delete its files first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/host/child_process.h"
#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

// Something done to the walk's board (given its directory) between steps.
using BoardAction = std::function<void(const std::string& board)>;

struct Step {
  std::string keys = "";      // typed (nothing at log-in)
  std::string waitFor = "";   // the text the door shows when it waits again
  std::string key = "Enter";  // the key sent after them ("": none)
  bool sysop = false;       // typed at the door's own screen, not the caller's
  BoardAction before = {};  // what happens on the board before the keys
  bool doorEnds = false;    // the door ends by itself: its last screen
  // Zmodem sends the keys start: the step waits until the caller's
  // terminal has received them, and then until `gone` has left the screen
  // (the door's next screen is drawn).
  int sends = 0;
  std::string gone = "";
};

// What the request server leaves for a caller it has served: the file in
// his delivery directory, the waiting list naming it, and the list's
// record.  (The walk's own request asked for a disc that is not in the
// drive, so the server's work is done here.)
void DeliverServedFiles(const std::string& board) {
  const std::string code = CodeOf("Mira Oxlade");
  std::filesystem::create_directories(board + "/" + code);
  WriteFile(board + "/" + code + "/STARMAP.TXT",
            "The winter sky over Quillmoor.\r\n");
  WriteFile(board + "/" + code + ".OK", "C:\\" + code + "\\STARMAP.TXT\r\n");
  WriteFile(board + "/WAITREQF.DAT",
            "Mira Oxlade," + code + ".OK,12-22-2026\r\n");
}

const std::vector<Step> kWalk = {
    {"", "<End of List>"},            // the CD list
    {"1", "min. left >"},             // main menu
    {"C", "Directory number"},        // the CD's directories
    {"1", "<Total Lines:  4>"},       // a browser page
    {"T", "to TAG desired Archive"},  // the letter prompt
    {"A", "<Total Lines:  4>"},       // a tag shown
    {"M", "min. left >"},
    {"L", "Perrin Oakhollow"},  // last callers
    {"M", "min. left >"},
    {"U", "Statistics"},  // the caller's statistics
    {"", "min. left >"},
    {"H", "Help"},  // help topics
    {"", "min. left >"},
    {"T", "to Search"},         // the text search
    {"riddle", "Files found"},  // its result page
    {"M", "min. left >"},
    {"G", "Archive Name < 1>"},  // global download
    {"", "min. left >"},
    {"F", "Request Off-Line Files ?"},  // off-line requests
    {"Y", "CD number, <Enter> or <M>ain"},
    {"M", "min. left >"},
    {"S", "<End of List>"},  // the CD list again
    {"1", "min. left >"},
    {"C", "Directory number"},
    {"1", "<Total Lines:  4>"},
    {"Z", "to TAG desired Archive"},  // the archive view
    {"A", "Press [ANY KEY]"},
    {"", "min. left >"},
    {"F", "Request Off-Line Files ?"},  // a fast off-line request
    {"Y", "CD number, <Enter> or <M>ain"},
    {"2", "<Total DIRs:  34>"},
    {"1", "tandard FREQ"},
    {"F", "File Name:"},  // the fast request form
    {"M", "More Requests ?"},
    {"N", "min. left >"},
    {.keys = "F",  // the collection
     .waitFor = "Requested Files ?",
     .before = DeliverServedFiles},
    {.keys = "Y",  // sent, and the menu again
     .waitFor = "Main Menu",
     .sends = 1,
     .gone = "Starting Zmodem DownLoad"},
};

// The sysop breaks in at the main menu and chats with the caller; each
// side's text in its own colour, a line that reaches the edge wrapped at
// its last word, and the menu's prompt given back at the end.  The clock
// runs five times as fast (the farewell's pauses are short), and the chat
// begins and ends within the call's first minute (twelve seconds), so
// both show the same time and no minute is given back.
const std::vector<Step> kChat = {
    {"", "<End of List>"},
    {"1", "min. left >"},
    {.waitFor = "This is Brannoc Teale.", .key = "F10", .sysop = true},
    {.keys = "Good evening", .waitFor = "Good evening", .key = ""},
    {.keys = " and welcome to the archive; the new disc came today",
     .waitFor = "came today",
     .sysop = true},
    {.keys = "Thanks", .waitFor = "Thanks"},
    {.waitFor = "Sysop ended chat at", .key = "Escape", .sysop = true},
};

// Seven minutes left at log-in, and a clock 30 times as fast as the real
// one: the warnings come at the CD list (four seconds after the start),
// at the main menu and at the help topics, two of the door's minutes
// (four seconds) apart, which leaves each screen ample time to be drawn
// before the next warning.  At the end the time is up, and the door says
// so and ends.
const std::vector<Step> kTimeWarnings = {
    {.waitFor = "You have 5 minutes remaining.", .key = ""},
    {"1", "min. left >"},
    {.waitFor = "You have 3 minutes remaining.", .key = ""},
    {"H", "HELP on wich Topic"},
    {.waitFor = "You have 1 minute remaining.", .key = ""},
    {.waitFor = "Please wait", .key = "", .doorEnds = true},
};

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  return WaitUntil(done, timeoutMs);
}

// The pane with colours, and the cursor, as one text.
std::string Picture(TmuxSession& tmux) {
  const std::string cells =
      RunCapture({"tmux", "-S", tmux.socket, "capture-pane", "-p", "-e", "-N",
                  "-t", tmux.target});
  const std::string cursor =
      RunCapture({"tmux", "-S", tmux.socket, "display-message", "-p", "-t",
                  tmux.target, "#{cursor_x},#{cursor_y}"});
  return "cursor " + TrimText(cursor) + "\n" + cells;
}

std::string SettledPicture(TmuxSession& tmux) {
  return Settled([&] { return Picture(tmux); }, 100, 40);
}

// One cell as the caller sees it.
struct Cell {
  std::string glyph = " ";
  int fg = -1, bg = -1;  // -1: the terminal's default
  bool bold = false, blink = false, reverse = false, other = false;
  // A cell past the end of its row in tmux's capture: tmux leaves out the
  // blanks a clear left (whatever their background), so only that the
  // cell is blank is known.
  bool known = true;
  bool operator==(const Cell& o) const {
    if (!known || !o.known)
      return glyph == " " && o.glyph == " " && !reverse && !o.reverse;
    if (glyph != o.glyph || reverse != o.reverse || bg != o.bg ||
        other != o.other)
      return false;
    if (glyph == " " && !reverse) return true;
    return fg == o.fg && bold == o.bold && blink == o.blink;
  }
};

void ApplySgr(Cell& pen, const std::string& params) {
  std::vector<int> p;
  std::stringstream in(params);
  std::string item;
  while (std::getline(in, item, ';')) p.push_back(std::atoi(item.c_str()));
  if (p.empty()) p.push_back(0);
  for (size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 0) {
      pen = Cell{};
    } else if (v == 1) {
      pen.bold = true;
    } else if (v == 5) {
      pen.blink = true;
    } else if (v == 7) {
      pen.reverse = true;
    } else if (v == 22) {
      pen.bold = false;
    } else if (v == 25) {
      pen.blink = false;
    } else if (v == 27) {
      pen.reverse = false;
    } else if (v >= 30 && v <= 37) {
      pen.fg = v - 30;
    } else if (v == 39) {
      pen.fg = -1;
    } else if (v >= 40 && v <= 47) {
      pen.bg = v - 40;
    } else if (v == 49) {
      pen.bg = -1;
    } else if (v >= 90 && v <= 97) {
      pen.fg = v - 90 + 8;
    } else if (v >= 100 && v <= 107) {
      pen.bg = v - 100 + 8;
    } else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      (v == 38 ? pen.fg : pen.bg) = 16 + p[i + 2];
      i += 2;
    } else {
      pen.other = true;
    }
  }
}

// The picture as rows of cells (80 each; what tmux leaves out is blank),
// the minutes left blotted out (two runs need not take equally long).
struct Screen {
  std::string cursor;
  std::vector<std::vector<Cell>> rows;
};

Screen Parse(const std::string& picture) {
  Screen s;
  std::stringstream in(picture);
  std::string line;
  std::getline(in, s.cursor);
  // The cursor's text came with its own line end: an empty line before
  // the rows.
  if (in.peek() == '\n') in.get();
  Cell pen;
  while (std::getline(in, line)) {
    std::vector<Cell> row;
    const bool minutes = line.find("min. left") != std::string::npos;
    // The test's own temporary directory, in the archive lister's heading.
    std::string text;
    int blot = 0;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        size_t end = line.find_first_of("ABCDEFGHJKSTfhlmnsu", i + 2);
        if (end == std::string::npos) break;
        if (line[end] == 'm') ApplySgr(pen, line.substr(i + 2, end - i - 2));
        i = end + 1;
        continue;
      }
      size_t length = 1;
      const auto lead = static_cast<unsigned char>(line[i]);
      if (lead >= 0xF0)
        length = 4;
      else if (lead >= 0xE0)
        length = 3;
      else if (lead >= 0xC0)
        length = 2;
      Cell cell = pen;
      cell.glyph = line.substr(i, length);
      if (minutes && cell.glyph.size() == 1 && cell.glyph[0] >= '0' &&
          cell.glyph[0] <= '9')
        cell.glyph = "#";
      if (blot > 0) {
        cell.glyph = "#";
        --blot;
      }
      text += line.substr(i, length);
      if (text.size() >= 10 &&
          text.compare(text.size() - 10, 10, "keld-test-") == 0)
        blot = 6;
      row.push_back(cell);
      i += length;
    }
    s.rows.push_back(row);
  }
  return s;
}

// Where two screens differ, for the failure message ("" when equal).
std::string Difference(const Screen& want, const Screen& got) {
  std::string out;
  if (want.cursor != got.cursor)
    out += "cursor " + want.cursor + " became " + got.cursor + "\n";
  const size_t rows = std::max(want.rows.size(), got.rows.size());
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < 80; ++c) {
      auto at = [&](const Screen& s) {
        if (r < s.rows.size() && c < s.rows[r].size()) return s.rows[r][c];
        return Cell{.known = false};
      };
      const Cell a = at(want), b = at(got);
      if (a == b) continue;
      std::ostringstream d;
      d << "row " << r + 1 << " column " << c + 1 << ": '" << a.glyph << "' "
        << a.fg << "/" << a.bg << (a.bold ? " bold" : "")
        << (a.reverse ? " reverse" : "") << " became '" << b.glyph << "' "
        << b.fg << "/" << b.bg << (b.bold ? " bold" : "")
        << (b.reverse ? " reverse" : "") << "\n";
      out += d.str();
      break;  // one cell a row is enough to see it
    }
  }
  return out;
}

// A terminal's default colours, as colour numbers.
struct Theme {
  int fg, bg;
};
constexpr Theme kDarkTheme = {7, 0};    // white (grey) on black
constexpr Theme kLightTheme = {0, 15};  // black on bright white

// The screen as a terminal with `theme` shows it: every default colour
// replaced by the theme's, and every cell of the 80x25 screen there (one
// the picture left out in its default colours).
Screen InTheme(Screen s, const Theme& theme) {
  s.rows.resize(25);
  for (std::vector<Cell>& row : s.rows) {
    row.resize(80);
    for (Cell& cell : row) {
      if (cell.fg < 0) cell.fg = theme.fg;
      if (cell.bg < 0) cell.bg = theme.bg;
    }
  }
  return s;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// How a walk's call is made.
struct CallSetting {
  // The door runs on a terminal of its own, the sysop's screen and
  // keyboard (a second tmux server), instead of without one.
  bool sysopScreen = false;
  int minutesLeft = 0;  // DOOR.SYS line 19; 0 keeps the sample's 60
  std::string clockRate = "1";
};

class SameScreens : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    for (const char* program : {"tmux", "sz", "rz"})
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
    xtermJs = GetParam() == "xterm";
    if (const std::string missing = XtermJsMissing();
        xtermJs && !missing.empty())
      GTEST_SKIP() << missing;
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    board = root + "/board";
  }
  void TearDown() override {
    ClosePty(door);
    StopTmux(sysop);
    StopTmux(tmux);
    if (!HasFailure()) RemoveTree(root);
  }

  bool StartCall(const std::string& kind, const CallSetting& setting) {
    sysopScreen = setting.sysopScreen;
    const std::string dir = root + "/terminal";
    std::filesystem::create_directories(dir);
    int status = -1;
    const std::string out =
        // zip keeps its members' times as local time: made in UTC, the
        // archive view shows the same times in every zone.
        RunCapture({"env", "TZ=UTC0", "sh",
                    std::string(KELD_SOURCE_DIR) + "/board/prepare", board,
                    bin + "/keldcat"},
                   &status);
    EXPECT_EQ(0, status) << out;
    terminalDir = dir;
    if (!StartTmux(tmux, dir, {KELD_CALLER_TERMINAL, dir},
                   CallerTerminalEnv(kind, xtermJs))) {
      ADD_FAILURE() << "tmux did not start";
      return false;
    }
    if (!WaitFor([&] { return Exists(dir + "/LINE"); })) {
      ADD_FAILURE() << "the terminal opened no line";
      return false;
    }
    const std::string line = TrimText(LinesOf(dir + "/LINE").at(0));
    std::vector<std::string> drop = LinesOf(board + "/BBS/NODE1/DOOR.SYS");
    drop.at(0) = "COM1:";
    drop.at(1) = "38400";
    if (setting.minutesLeft > 0)
      drop.at(18) = std::to_string(setting.minutesLeft);
    EXPECT_TRUE(WriteLineFile(board + "/BBS/NODE1/DOOR.SYS", drop));
    std::string host = Read(board + "/HOST.CFG");
    WriteFile(board + "/HOST.CFG", host + "\nCOM1=" + line + "\n");
    door.slavePath = line;
    // The screens were recorded at this moment and show its dates (last
    // callers, statistics), and the archive lister shows its members'
    // times in UTC: neither may follow the moment or zone a run is in.
    const std::map<std::string, std::string> env = {
        {"KELD_CLOCK", "2026-12-22 10:00:00"},
        {"KELD_CLOCK_RATE", setting.clockRate},
        {"TZ", "UTC0"}};
    const std::vector<std::string> program = {bin + "/keldoor", "DOOR.CFG"};
    if (!sysopScreen) {
      EXPECT_TRUE(StartDoorProcess(door, board, program, env, false));
      return true;
    }
    // The sysop's terminal: the door draws its local screen there and
    // reads the sysop's keys from it.
    const std::string sysopDir = root + "/sysop";
    std::filesystem::create_directories(sysopDir);
    std::vector<std::string> inBoard = {"env", "-C", board};
    inBoard.insert(inBoard.end(), program.begin(), program.end());
    std::map<std::string, std::string> sysopEnv = env;
    sysopEnv["TERM"] = "tmux-256color";
    if (!StartTmux(sysop, sysopDir, inBoard, sysopEnv)) {
      ADD_FAILURE() << "the sysop's tmux did not start";
      return false;
    }
    return true;
  }

  // The Zmodem sessions the caller's terminal saw end; false when one
  // failed.
  bool SessionsEnded(int& count) {
    count = 0;
    for (const std::string& event : LinesOf(root + "/terminal/events")) {
      if (event.compare(0, 4, "end ") != 0) continue;
      if (event.find(" ok ") == std::string::npos) return false;
      ++count;
    }
    return true;
  }

  int WaitForTheDoorToEnd(int timeoutMs) {
    return sysopScreen ? WaitForExit(sysop, timeoutMs)
                       : WaitForDoorExit(door, timeoutMs);
  }

  // Makes the walk's call and compares (or records) the screen of every
  // step with DIR/NN.
  void Walk(const std::vector<Step>& steps, const std::string& dir,
            const CallSetting& setting) {
    const std::string kind = GetParam();
    const char* record = std::getenv("KELD_RECORD_SCREENS");
    const bool recording = record != nullptr && std::string(record) == "1";
    if (recording) std::filesystem::create_directories(dir);
    ASSERT_TRUE(StartCall(kind, setting));
    bool ended = false;
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      SCOPED_TRACE(kind + ": step " + std::to_string(i) + " after \"" +
                   step.keys + "\", waiting with \"" + step.waitFor + "\"");
      if (step.before) step.before(board);
      int sessions = 0;
      ASSERT_TRUE(SessionsEnded(sessions));
      const int sessionsAfter = sessions + step.sends;
      if (i > 0) {
        TmuxSession& keyboard = step.sysop ? sysop : tmux;
        if (!step.keys.empty()) SendText(keyboard, step.keys);
        if (!step.key.empty()) SendKey(keyboard, step.key);
      }
      if (step.sends > 0) {
        bool failed = false;
        ASSERT_TRUE(WaitFor(
            [&] {
              failed = !SessionsEnded(sessions);
              return failed || sessions >= sessionsAfter;
            },
            30000))
            << Read(root + "/terminal/events");
        ASSERT_FALSE(failed) << Read(root + "/terminal/events");
        ASSERT_TRUE(WaitFor([&] {
          return CaptureScreen(tmux).find(step.gone) == std::string::npos;
        })) << CaptureScreen(tmux);
      }
      ASSERT_TRUE(WaitForText(tmux, step.waitFor)) << CaptureScreen(tmux);
      if (step.doorEnds) {
        ASSERT_EQ(0, WaitForTheDoorToEnd(20000));
        ended = true;
      }
      const std::string picture = SettledPicture(tmux);
      char name[24];
      std::snprintf(name, sizeof name, "%02zu", i);
      const std::string path = dir + "/" + name;
      if (recording && !Exists(path)) {
        WriteFile(path, picture);
        continue;
      }
      ASSERT_TRUE(Exists(path)) << path << " not recorded";
      EXPECT_EQ("", Difference(Parse(ReadWhole(path)), Parse(picture)))
          << "now:\n"
          << CaptureScreen(tmux);
      if (!xtermJs) continue;
      ASSERT_TRUE(WaitFor([&] {
        return StripAnsi(XtermJsPicture(terminalDir)).find(step.waitFor) !=
               std::string::npos;
      })) << StripAnsi(XtermJsPicture(terminalDir));
      const std::string other = SettledXtermJs();
      EXPECT_EQ("", Difference(Parse(ReadWhole(path)), Parse(other)))
          << "xterm.js now:\n"
          << StripAnsi(other);
      // xterm.js holds, for every cell, whether its colours are the
      // terminal's defaults or set: the screen must be the same on a
      // terminal that is white on black and on one that is black on white.
      EXPECT_EQ("", Difference(InTheme(Parse(other), kDarkTheme),
                               InTheme(Parse(other), kLightTheme)))
          << "(on a white on black terminal, became on a black on white "
             "one) xterm.js now:\n"
          << StripAnsi(other);
    }
    if (ended) return;
    SendText(tmux, "R");
    SendKey(tmux, "Enter");
    EXPECT_EQ(0, WaitForTheDoorToEnd(20000));
  }

  // xterm.js's picture once it has stopped changing.  It is shown what
  // the pane is shown, and the pane has settled: a short look is enough
  // (xterm.js draws 10 ms after what came).
  std::string SettledXtermJs() {
    return Settled([&] { return XtermJsPicture(terminalDir); }, 30, 100);
  }

  std::string ScreensOf(const std::string& walk) {
    std::string dir =
        std::string(KELD_SOURCE_DIR) + "/tests/screens/" + GetParam();
    return walk.empty() ? dir : dir + "/" + walk;
  }

  const std::string bin = KELD_BIN_DIR;
  std::string root;
  std::string board;
  PtyCaller door;
  TmuxSession tmux;
  TmuxSession sysop;
  bool sysopScreen = false;
  std::string terminalDir;
  // xterm.js, the terminal web BBS clients embed, is shown what the
  // xterm-type pane is shown, as a second screen beside it.
  bool xtermJs = false;
};

TEST_P(SameScreens, EveryWaitingScreenAsRecorded) {
  // The clock runs four times as fast, so the messages' pauses and the
  // farewell take a quarter as long; the log-in's second (last callers)
  // and the minutes left (statistics) are still those of the start.
  Walk(kWalk, ScreensOf(""), {.clockRate = "4"});
}

TEST_P(SameScreens, SysopChatAsRecorded) {
  Walk(kChat, ScreensOf("chat"), {.sysopScreen = true, .clockRate = "5"});
}

TEST_P(SameScreens, TimeWarningsAsRecorded) {
  Walk(kTimeWarnings, ScreensOf("time"), {.minutesLeft = 7, .clockRate = "30"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, SameScreens,
                         ::testing::Values("ansi-bbs", "xterm"));

}  // namespace
}  // namespace keld::test
