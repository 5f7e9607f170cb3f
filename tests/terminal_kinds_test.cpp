// The door's screens as the kinds of caller terminal show them: an
// ANSI-BBS terminal (form feed and ESC [ 2 J clear and home), an
// xterm-type client such as PuTTY (form feed is a line feed, ESC [ 2 J
// leaves the cursor where it was), and xterm.js, the terminal web BBS
// clients embed.  Each is caller_terminal in a tmux pane on the sample
// board; the same walk through the door is made once with each, and at
// every point where the door waits for the caller every pane must show
// the same screen, its first line on the first row.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/host/child_process.h"
#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/sample_board.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

// One step of the walk: what the caller types (nothing for the screen at
// log-in), and the text the door shows last when it waits again.
struct Step {
  std::string keys;
  std::string waitFor;
};

const std::vector<Step> kWalk = {
    {"", "<End of List>"},       // the CD list
    {"1", "min. left >"},        // main menu
    {"C", "Directory number"},   // the CD's directories
    {"1", "<Total Lines:  4>"},  // a browser page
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
};

// How long a screen may take: the door may run under a sanitizer on a
// loaded machine.
constexpr int kWaitMs = 30000;

bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
  return WaitUntil(done, timeoutMs);
}

// The screen once it has stopped changing (the door may still be drawing
// after the text waited for).
std::string SettledScreen(TmuxSession& tmux) {
  return Settled([&] { return CaptureScreen(tmux); }, 100, 40);
}

// The text of xterm.js's screen beside the pane of the terminal in `dir`,
// as tmux's capture-pane writes a pane's: each row without its trailing
// blanks, on a line of its own.
std::string XtermJsText(const std::string& dir) {
  const std::string picture = StripAnsi(XtermJsPicture(dir));
  std::string text;
  size_t from = picture.find('\n');  // after the cursor's line
  while (from != std::string::npos && from + 1 < picture.size()) {
    const size_t end = picture.find('\n', from + 1);
    std::string row = picture.substr(from + 1, end - from - 1);
    row.erase(row.find_last_not_of(' ') + 1);
    text += row + "\n";
    from = end;
  }
  return text;
}

std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  size_t from = 0;
  while (from <= screen.size()) {
    size_t end = screen.find('\n', from);
    if (end == std::string::npos) end = screen.size();
    rows.push_back(screen.substr(from, end - from));
    from = end + 1;
  }
  return rows;
}

// The screen with the minutes left blotted out: the two walks need not
// take equally long.
std::string WithoutMinutesLeft(const std::string& screen) {
  std::string out;
  for (const std::string& row : Rows(screen)) {
    std::string r = row;
    if (r.find("min. left") != std::string::npos)
      for (char& c : r)
        if (c >= '0' && c <= '9') c = '#';
    out += r + "\n";
  }
  return out;
}

class TerminalKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"tmux", "sz", "rz"})
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
    if (const std::string missing = XtermJsMissing(); !missing.empty())
      GTEST_SKIP() << missing;
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override {
    ClosePty(door);
    StopTmux(tmux);
    if (!HasFailure()) RemoveTree(root);
  }

  // A call from a terminal of `kind`, HOST.CFG with `hostLines` added; the
  // door shows its CD list.  False (with the failure noted) when it does
  // not come up.
  bool StartCall(const std::string& kind, const std::string& hostLines = "",
                 const std::string& clockRate = "1",
                 bool xtermJsBeside = false) {
    ClosePty(door);
    StopTmux(tmux);
    door = PtyCaller();
    tmux = TmuxSession();
    // Each call has its own board and terminal directory: a terminal's
    // LINE file must be its own, not the one of the call before.
    const std::string call = root + "/" + std::to_string(++calls) + "-" + kind;
    const std::string board = call + "/board";
    const std::string dir = call + "/terminal";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(PrepareSampleBoard(board));
    terminalDir = dir;
    std::map<std::string, std::string> env =
        CallerTerminalEnv(kind, xtermJsBeside);
    env.insert(lineSettings.begin(), lineSettings.end());
    if (!StartTmux(tmux, dir, {KELD_CALLER_TERMINAL, dir}, env)) {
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
    EXPECT_TRUE(WriteLineFile(board + "/BBS/NODE1/DOOR.SYS", drop));
    std::string host = Read(board + "/HOST.CFG");
    WriteFile(board + "/HOST.CFG", host + "\nCOM1=" + line + "\n" + hostLines);
    door.slavePath = line;
    EXPECT_TRUE(StartDoorProcess(door, board, {bin + "/keldoor", "DOOR.CFG"},
                                 TestClockEnv(clockRate, 0), false));
    if (!WaitForText(tmux, "<End of List>", kWaitMs)) {
      ADD_FAILURE() << kind << ": no CD list on\n" << CaptureScreen(tmux);
      return false;
    }
    return true;
  }
  void Leave() {
    SendText(tmux, "R");
    SendKey(tmux, "Enter");
    // The farewell takes five seconds of the door's clock.
    EXPECT_EQ(0, WaitForDoorExit(door, 60000));
  }

  // The walk through the door in a terminal of `kind`; the screen at each
  // step.  With `xtermJs`, xterm.js is shown the same as a second screen,
  // and its screen at each step goes there.
  std::vector<std::string> Walk(const std::string& kind,
                                std::vector<std::string>* xtermJs = nullptr) {
    // The clock runs four times as fast, so the messages' pauses take a
    // quarter as long; a message's pause (half a second now) still lasts
    // longer than the look at a settled screen, so both walks see the
    // message.  The minutes left are blotted out.
    if (!StartCall(kind, "", "4", xtermJs != nullptr)) return {};
    std::vector<std::string> screens;
    for (const Step& step : kWalk) {
      // The log-in screen comes without a key.
      if (!screens.empty()) {
        if (!step.keys.empty()) SendText(tmux, step.keys);
        SendKey(tmux, "Enter");
      }
      if (!WaitForText(tmux, step.waitFor, kWaitMs)) {
        ADD_FAILURE() << kind << ": no \"" << step.waitFor << "\" after \""
                      << step.keys << "\" on\n"
                      << CaptureScreen(tmux);
        return screens;
      }
      screens.push_back(SettledScreen(tmux));
      if (xtermJs == nullptr) continue;
      if (!WaitFor([&] {
            return XtermJsText(terminalDir).find(step.waitFor) !=
                   std::string::npos;
          })) {
        ADD_FAILURE() << "xterm.js: no \"" << step.waitFor << "\" after \""
                      << step.keys << "\" on\n"
                      << XtermJsText(terminalDir);
        return screens;
      }
      // Shown what the settled pane was shown: a short look is enough.
      xtermJs->push_back(
          Settled([&] { return XtermJsText(terminalDir); }, 30, 100));
    }
    Leave();
    return screens;
  }

  const std::string bin = KELD_BIN_DIR;
  // The line as the caller meets it behind a BBS (caller_terminal's
  // settings), for the calls to come.
  std::map<std::string, std::string> lineSettings;
  std::string root, terminalDir;
  int calls = 0;
  PtyCaller door;
  TmuxSession tmux;
};

TEST_F(TerminalKinds, EveryScreenStartsOnTheFirstRowInEach) {
  const std::vector<std::string> ansiBbs = Walk("ansi-bbs");
  ASSERT_EQ(kWalk.size(), ansiBbs.size());
  std::vector<std::string> xtermJs;
  const std::vector<std::string> xterm = Walk("xterm", &xtermJs);
  ASSERT_EQ(kWalk.size(), xterm.size());
  ASSERT_EQ(kWalk.size(), xtermJs.size());
  for (size_t i = 0; i < kWalk.size(); ++i) {
    SCOPED_TRACE("after \"" + kWalk[i].keys + "\", waiting with \"" +
                 kWalk[i].waitFor + "\"");
    EXPECT_NE("", TrimText(Rows(ansiBbs[i]).at(0))) << ansiBbs[i];
    EXPECT_EQ(WithoutMinutesLeft(ansiBbs[i]), WithoutMinutesLeft(xterm[i]));
    EXPECT_EQ(WithoutMinutesLeft(ansiBbs[i]), WithoutMinutesLeft(xtermJs[i]))
        << "in xterm.js";
  }
}

// A caller whose terminal is set to UTF-8 (PuTTY's default) sees the
// door's CP437 frames as box drawing when the board says UTF-8, or says
// AUTO and the terminal answers that it moved one column for one glyph;
// what he types comes back to the door as CP437 and is echoed to him as
// he typed it.  An ANSI-BBS terminal asked the same way stays on CP437.
// xterm.js answers the question itself, as the real terminal of a web
// client: one that hands it the line's bytes as UTF-8, and one that
// decodes them as CP437 first (é's two bytes are two glyphs there); its
// calls end at the CD list, the typing having been seen in the others.
// Behind a BBS that decodes the door's output as CP437 and encodes it
// again as UTF-8, a UTF-8 terminal answers as a CP437 one does: the door
// stays on CP437, which that BBS turns into box drawing, while the ►
// marks (control bytes to it) vanish.
TEST_F(TerminalKinds, Utf8CallerSeesBoxDrawingAndTypesAccents) {
  const struct {
    std::string kind, charset;
    bool utf8;
    bool types = true;       // goes on to type at the menu
    bool reencoded = false;  // behind the BBS that re-encodes
    std::string cdLine = "►001  Quillmoor Vol. 1► On-Line";
  } cases[] = {
      {"utf8", "UTF-8", true},
      {"utf8", "AUTO", true},
      {"ansi-bbs", "AUTO", false},
      {"xterm.js-utf8", "AUTO", true, false},
      {"xterm.js", "AUTO", false, false},
      {"xterm.js-utf8", "AUTO", false, false, true,
       "│    001  Quillmoor Vol. 1 On-Line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " terminal, CHARSET=" + c.charset);
    // The terminal has a second of the door's clock to answer AUTO's
    // question: a slow clock gives a loaded machine time for it.  Without
    // the question the clock runs fast, so the call's pauses pass at once.
    lineSettings.clear();
    if (c.reencoded) lineSettings["CALLER_TERMINAL_REENCODE"] = "1";
    ASSERT_TRUE(StartCall(c.kind, "CHARSET=" + c.charset + "\n",
                          c.charset == "AUTO" ? "0.25" : "20"));
    std::string screen = SettledScreen(tmux);
    EXPECT_NE(std::string::npos, screen.find("┌─────")) << screen;
    EXPECT_NE(std::string::npos, screen.find(c.cdLine)) << screen;
    // What went down the line: CP437 bytes or their UTF-8 form.
    const std::string sent = Read(terminalDir + "/line.rec");
    EXPECT_EQ(c.utf8, sent.find("\xE2\x94\x8C") != std::string::npos);
    EXPECT_EQ(!c.utf8, sent.find("\xDA\xC4\xC4") != std::string::npos);
    if (!c.types) {
      kill(door.pid, SIGHUP);
      EXPECT_EQ(0, WaitForDoorExit(door, kWaitMs));
      continue;
    }
    SendText(tmux, "1");
    SendKey(tmux, "Enter");
    ASSERT_TRUE(WaitForText(tmux, "min. left >", kWaitMs))
        << CaptureScreen(tmux);
    // The global download's name prompt takes the characters of file
    // names, the CP437 letters above 127 among them.
    SendText(tmux, "G");
    SendKey(tmux, "Enter");
    ASSERT_TRUE(WaitForText(tmux, "Archive Name < 1>", kWaitMs))
        << CaptureScreen(tmux);
    if (c.utf8) {
      SendText(tmux, "café");
      EXPECT_TRUE(WaitForText(tmux, "café", kWaitMs)) << CaptureScreen(tmux);
      EXPECT_NE(std::string::npos,
                Read(terminalDir + "/line.rec").find("caf\xC3\xA9"));
      SendKey(tmux, "BSpace");
      SendKey(tmux, "BSpace");
      SendKey(tmux, "BSpace");
      SendKey(tmux, "BSpace");
      EXPECT_TRUE(WaitFor([&] {
        return CaptureScreen(tmux).find("caf") == std::string::npos;
      })) << CaptureScreen(tmux);
    }
    SendKey(tmux, "Enter");
    ASSERT_TRUE(WaitFor([&] {
      return CaptureScreen(tmux).find("Archive Name") == std::string::npos;
    })) << CaptureScreen(tmux);
    // The caller hangs up: the door ends without its farewell's pauses.
    kill(door.pid, SIGHUP);
    EXPECT_EQ(0, WaitForDoorExit(door, kWaitMs));
  }
}

}  // namespace
}  // namespace keld::test
