/*
 * Drives a door call, and kelserv next to it, through tmux: keys go to a pane, and results are
 * read off its screen or from the files the caller's terminal keeps in its directory.
 * StartCallerTerminal has to come first, as it fills in the directory and device path that
 * StartNodeDoor and the download checks use. Most steps return an AssertionResult, so a longer
 * step can stop at its first failed wait and pass that message up, while LeaveDoor and
 * EndKelservWindow assert for themselves.
 */
#include "tests/terminal_call.h"

#include <filesystem>
#include <vector>

#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/test_clock.h"

namespace keld::test {

::testing::AssertionResult StartCallerTerminal(TerminalCall& call,
                                               const std::string& dir) {
  call.dir = dir;
  std::filesystem::create_directories(call.dir);
  if (!StartTmux(call.tmux, call.dir, {KELD_CALLER_TERMINAL, call.dir},
                 {{"TERM", "tmux-256color"}}))
    return ::testing::AssertionFailure() << "tmux did not start in " << dir;
  if (!WaitUntil([&] { return Exists(call.dir + "/LINE"); }, 10000))
    return ::testing::AssertionFailure() << "the terminal opened no line:\n"
                                         << CaptureScreen(call.tmux);
  const std::vector<std::string> line = LinesOf(call.dir + "/LINE");
  // The wait above asks only that LINE exists, so it can still hold no line here; line[0] needs
  // this check.
  if (line.empty())
    return ::testing::AssertionFailure() << "an empty LINE file in " << dir;
  call.line = TrimText(line[0]);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartNodeDoor(TerminalCall& call,
                                         const std::string& board,
                                         const std::string& hostCfg,
                                         const std::vector<std::string>& drop,
                                         bool stdio, int clockOffset) {
  if (!WriteLineFile(board + "/BBS/NODE1/DOOR.SYS", drop))
    return ::testing::AssertionFailure() << "no drop file written";
  // `hostCfg` has to be empty or end in a newline: "A=1" without one would give the single line
  // "A=1COM1=stdio".
  WriteFile(board + "/HOST.CFG",
            hostCfg + "COM1=" + (stdio ? "stdio" : call.line) + "\n");
  call.door.slavePath = call.line;
  if (!StartDoorProcess(call.door, board,
                        {std::string(KELD_BIN_DIR) + "/keldoor", "DOOR.CFG"},
                        TestClockEnv("20", clockOffset), stdio))
    return ::testing::AssertionFailure() << "the door did not start";
  return ::testing::AssertionSuccess();
}

void Answer(TerminalCall& call, const std::string& text) {
  if (!text.empty()) SendText(call.tmux, text);
  SendKey(call.tmux, "Enter");
}

::testing::AssertionResult See(TmuxSession& tmux, const std::string& text) {
  if (WaitForText(tmux, text)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\" on\n"
                                       << CaptureScreen(tmux);
}

::testing::AssertionResult See(TerminalCall& call, const std::string& text) {
  return See(call.tmux, text);
}

::testing::AssertionResult Gone(TmuxSession& tmux, const std::string& text,
                                int timeoutMs) {
  // A text that was never shown counts as gone at the first look, so wait with See before the key
  // that should remove it.
  if (WaitUntil(
          [&] { return CaptureScreen(tmux).find(text) == std::string::npos; },
          timeoutMs))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" stays on\n"
                                       << CaptureScreen(tmux);
}

::testing::AssertionResult Gone(TerminalCall& call, const std::string& text) {
  return Gone(call.tmux, text);
}

::testing::AssertionResult Downloaded(TerminalCall& call, size_t sessions) {
  auto ended = [&] { return CountWith(LinesOf(call.dir + "/events"), "end "); };
  // The result is dropped because the check below decides. Waiting for "at least" lets a surplus
  // session end the wait early, and the exact comparison then fails it.
  WaitUntil([&] { return ended() >= sessions; }, 30000);
  const std::vector<std::string> events = LinesOf(call.dir + "/events");
  // `sessions` is the total in the events file, not the number since the last check: a second
  // download in the same call needs 2. Two ended sessions with only one ok fail.
  if (CountWith(events, " ok") == sessions && ended() == sessions)
    return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& e : events) all += e + "\n";
  return ::testing::AssertionFailure()
         << "Zmodem sessions:\n"
         << all << Read(call.dir + "/rz.log") << CaptureScreen(call.tmux);
}

::testing::AssertionResult SentAfterDownload(TerminalCall& call,
                                             const std::string& text) {
  // The literal is in two parts because B, 0 and 8 are hex digits and would be read as part of the
  // \x18 escape.
  const std::string zfin = std::string("**\x18") + "B08";
  std::string after;
  if (WaitUntil(
          [&] {
            const std::string record = Read(call.dir + "/line.rec");
            const size_t at = record.rfind(zfin);
            // With no ZFIN yet, `after` stays empty and the wait goes on. The search takes the
            // last ZFIN on record, which may be an earlier download's, so Downloaded should have
            // succeeded first.
            after = at == std::string::npos ? "" : StripAnsi(record.substr(at));
            return after.find(text) != std::string::npos;
          },
          20000))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "no \"" << text << "\" after the download:\n"
         << after;
}

::testing::AssertionResult TagOnPage(TerminalCall& call,
                                     const std::string& letter) {
  Answer(call, "T");
  // The question has to be up before the letter is typed; otherwise Gone could succeed before it
  // ever appeared.
  if (auto seen = See(call, "to TAG desired Archive :"); !seen) return seen;
  Answer(call, letter);
  return Gone(call, "to TAG desired Archive :");
}

::testing::AssertionResult CollectServedFiles(TerminalCall& call) {
  Answer(call, "F");
  if (auto seen = See(call, "Do you want DownLoad Requested Files ?"); !seen)
    return seen;
  Answer(call, "Y");
  // A count of 1 means this must be the call's first download.
  if (auto done = Downloaded(call, 1); !done) return done;
  return SentAfterDownload(call, "min. left >");
}

// ASSERT_TRUE returns from this function only, so a caller that must stop as well has to check for
// the fatal failure.
void LeaveDoor(TerminalCall& call) {
  Answer(call, "R");
  ASSERT_TRUE(See(call, "Closing Door"));
  EXPECT_EQ(0, WaitForDoorExit(call.door, 20000));
}

::testing::AssertionResult StartKelservWindow(TmuxSession& server,
                                              const std::string& board,
                                              int clockOffset) {
  if (!StartTmux(server, board,
                 {std::string(KELD_BIN_DIR) + "/kelserv", "DOOR.CFG"},
                 {{"TERM", "tmux-256color"},
                  {"LANG", "C.UTF-8"},
                  {"KELD_CLOCK", TestClockText(clockOffset)}}))
    return ::testing::AssertionFailure() << "tmux did not start kelserv";
  if (auto seen = See(server, "<press TAB> or <click MOUSE>"); !seen)
    return seen;
  SendKey(server, "Enter");  // colour
  return See(server, "KELSERV v1.1");
}

void EndKelservWindow(TmuxSession& server) {
  ASSERT_TRUE(See(server, "All Requests Processed."));
  SendKey(server, "Enter");
  // The message must have left the screen before Alt-X is sent, so that the key is not typed while
  // it is still up.
  ASSERT_TRUE(Gone(server, "All Requests Processed.", 20000));
  SendKey(server, "M-x");
  EXPECT_EQ(0, WaitForExit(server));
}

}  // namespace keld::test
