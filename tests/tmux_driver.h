// Drives a program in a real terminal: a private tmux server, one window
// of a fixed size, keys sent as a person types them, the screen read back
// as a person sees it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace keld::test {

struct TmuxSession {
  std::string socket;  // private server socket path
  std::string target = "t";
  std::string exitFile;  // the program's exit status is written here
  bool started = false;
};

// Starts `argv` in a new detached session of width x height in `dir`, with
// the extra environment `env`.  The pane stays after the program ends so
// its exit status can be read.
bool StartTmux(TmuxSession& session, const std::string& dir,
               const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env, int width = 80,
               int height = 25);
// Types literal text.
void SendText(TmuxSession& session, const std::string& text);
// Sends a named key ("Enter", "Escape", "F10", "M-x").
void SendKey(TmuxSession& session, const std::string& key);
// The visible screen, one line per row.
std::string CaptureScreen(TmuxSession& session);
// Waits until the screen shows `text` (or the time runs out); false then.
bool WaitForText(TmuxSession& session, const std::string& text,
                 int timeoutMs = 10000);
// Asks `done` every `everyMs` until it says yes (true) or the time runs
// out (false, after one last look).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs,
               int everyMs = 50);
// What `look` sees once two looks `everyMs` apart agree (a screen its
// program has finished drawing), or its last look when `looks` more do
// not settle it.
std::string Settled(const std::function<std::string()>& look, int everyMs,
                    int looks);
// Waits for the program to end; its exit status, or -1 when it does not.
int WaitForExit(TmuxSession& session, int timeoutMs = 10000);
void StopTmux(TmuxSession& session);

// Runs a command and returns what it wrote to standard output and error.
std::string RunCapture(const std::vector<std::string>& argv,
                       int* status = nullptr);

// A fresh temporary directory, removed by RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string& dir);
void WriteFile(const std::string& path, const std::string& data);

}  // namespace keld::test
