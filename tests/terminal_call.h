// A call as a person at a terminal makes it: tests/caller_terminal in a
// tmux pane owns the caller's side of a pseudo-terminal (its device named
// in the terminal's LINE file) and shows the door's screens; the door runs
// on that line.  Downloads arrive through rz in the terminal's RECEIVED
// directory, each Zmodem session noted in its events file, and every byte
// the door sent is kept in line.rec.  Every wait here asks again and again
// until a deadline, so a loaded machine only makes it longer.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/pty_caller.h"
#include "tests/tmux_driver.h"

namespace keld::test {

struct TerminalCall {
  std::string dir;   // the terminal's directory (LINE, RECEIVED, events)
  std::string line;  // the line's device path
  TmuxSession tmux;
  PtyCaller door;  // the door process, on `line`
};

// The caller's terminal comes up in `dir` (made when missing) and opens
// its line.
::testing::AssertionResult StartCallerTerminal(TerminalCall& call,
                                               const std::string& dir);
// The BBS starts node 1 of `board` on the call's line: its drop file
// (BBS/NODE1/DOOR.SYS), HOST.CFG as `hostCfg` with COM1 the line's device
// or, with `stdio`, the line as the door's standard input and output; the
// door in the board's directory, its clock `clockOffset` seconds after the
// test moment and running 20 times as fast.
::testing::AssertionResult StartNodeDoor(TerminalCall& call,
                                         const std::string& board,
                                         const std::string& hostCfg,
                                         const std::vector<std::string>& drop,
                                         bool stdio, int clockOffset);
// Types `text` (nothing when empty) and Enter.
void Answer(TerminalCall& call, const std::string& text);

// Waits for a text of the screen; a failure shows the screen.
::testing::AssertionResult See(TmuxSession& tmux, const std::string& text);
::testing::AssertionResult See(TerminalCall& call, const std::string& text);
// Waits until the screen no longer shows a text.
::testing::AssertionResult Gone(TmuxSession& tmux, const std::string& text,
                                int timeoutMs = 10000);
::testing::AssertionResult Gone(TerminalCall& call, const std::string& text);

// Waits until the terminal has finished `sessions` Zmodem sessions, all of
// them received whole.
::testing::AssertionResult Downloaded(TerminalCall& call, size_t sessions);
// Waits until the door, after its last Zmodem send (the sender's last
// ZFIN header on the line), has sent `text`: the screen the caller sees
// before a transfer can hold the same text, and keys typed while the
// sender still has the line are lost.
::testing::AssertionResult SentAfterDownload(TerminalCall& call,
                                             const std::string& text);

// ---- Steps of a call and of the sysop's serving

// Tags the file of `letter` on the page shown: "T", the letter, and the
// question gone again.
::testing::AssertionResult TagOnPage(TerminalCall& call,
                                     const std::string& letter);
// From the main menu, "F" and "Y": the files served for the caller are
// downloaded in one Zmodem session, and the main menu's prompt follows.
::testing::AssertionResult CollectServedFiles(TerminalCall& call);
// "R": the door says goodbye and ends with exit code 0.  A missing
// goodbye is fatal; a wrong exit code fails the test and lets it go on.
void LeaveDoor(TerminalCall& call);

// kelserv in an 80 x 25 window on `board`, its clock `clockOffset`
// seconds after the test moment, past its colour question to its main
// screen.
::testing::AssertionResult StartKelservWindow(TmuxSession& server,
                                              const std::string& board,
                                              int clockOffset);
// At the end of a serving: "All Requests Processed." confirmed, then
// Alt-X; kelserv ends with exit code 0 (as LeaveDoor: a wrong one lets the
// test go on).
void EndKelservWindow(TmuxSession& server);

}  // namespace keld::test
