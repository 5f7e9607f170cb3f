/*
 * Runs tmux as a child process for each step and keeps no connection to it; a TmuxSession carries
 * the socket, target and exit file from one call to the next. StartTmux has to come first, since
 * it fills in the socket and exit file that the typing, capture and waiting calls use. Waiting is
 * polling throughout: the screen is captured or the exit file read again after a short pause.
 * StopTmux ends the server, and with it the session.
 */
#include "tests/tmux_driver.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace keld::test {

namespace {

std::vector<std::string> TmuxArgs(const TmuxSession& s,
                                  std::vector<std::string> rest) {
  // The private socket keeps this server apart from one the user already runs, and the empty
  // configuration keeps personal settings from changing keys or screen.
  std::vector<std::string> argv = {"tmux", "-S", s.socket, "-f", "/dev/null"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::string RunCapture(const std::vector<std::string>& argv, int* status) {
  // Output goes through a file, not a pipe: a tmux server started by the
  // command would keep a pipe open and the read would never end.
  char path[] = "/tmp/keld-capture-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  // The open descriptor keeps the file alive without its name, so no path out of here has a file
  // to remove.
  unlink(path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::string out;
  if (rc == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    // A command ended by a signal has no exit code and is reported as -1.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // The child wrote through duplicates of this descriptor, which share its offset; without the
    // rewind the read would start at the end and find nothing.
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  } else if (status) {
    *status = -1;
  }
  close(fd);
  return out;
}

bool StartTmux(TmuxSession& session, const std::string& dir,
               const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env, int width,
               int height) {
  session.socket = dir + "/.tmux-socket";
  std::vector<std::string> cmd = {"new-session", "-d",
                                  "-s",          session.target,
                                  "-x",          std::to_string(width),
                                  "-y",          std::to_string(height),
                                  "-c",          dir};
  for (const auto& [k, v] : env) {
    cmd.push_back("-e");
    cmd.push_back(k + "=" + v);
  }
  // The program itself is started after the window is set to stay.
  cmd.push_back("sleep 600");
  int status;
  RunCapture(TmuxArgs(session, cmd), &status);
  if (status != 0) return false;
  // Set before the program is launched, so StopTmux still ends the server when the respawn below
  // fails.
  session.started = true;
  RunCapture(TmuxArgs(session, {"set-option", "-g", "remain-on-exit", "on"}));
  RunCapture(TmuxArgs(session, {"set-option", "-g", "status", "off"}));
  std::vector<std::string> respawn = {"respawn-pane", "-k", "-t",
                                      session.target, "-c", dir};
  for (const auto& [k, v] : env) {
    respawn.push_back("-e");
    respawn.push_back(k + "=" + v);
  }
  // The program runs under a small shell that writes its exit status to a
  // file when it ends: tmux itself can lose the status of a dead pane.
  // The program's words stay separate arguments ("$@"), never one string.
  session.exitFile = dir + "/.tmux-exit-status";
  // A status left by an earlier run in the same directory would make WaitForExit return at once.
  unlink(session.exitFile.c_str());
  respawn.push_back("sh");
  respawn.push_back("-c");
  // The shell takes the exit file as $0 and the program's words as "$@". The rename makes the
  // status appear whole: after exit code 3, a reader finds no file or "3", never an empty one.
  respawn.push_back("\"$@\"; echo $? > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"");
  respawn.push_back(session.exitFile);
  respawn.insert(respawn.end(), argv.begin(), argv.end());
  RunCapture(TmuxArgs(session, respawn), &status);
  return status == 0;
}

void SendText(TmuxSession& session, const std::string& text) {
  // With -l the text "Enter" is typed as five letters; SendKey, without it, presses the key.
  RunCapture(
      TmuxArgs(session, {"send-keys", "-t", session.target, "-l", text}));
}

void SendKey(TmuxSession& session, const std::string& key) {
  RunCapture(TmuxArgs(session, {"send-keys", "-t", session.target, key}));
}

std::string CaptureScreen(TmuxSession& session) {
  return RunCapture(
      TmuxArgs(session, {"capture-pane", "-p", "-t", session.target}));
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int everyMs) {
  // Only the pauses are counted, so slow calls of done lengthen the real wait. With 100 and 50 it
  // looks at 0 and 50, then once more after the loop.
  for (int waited = 0; waited < timeoutMs; waited += everyMs) {
    if (done()) return true;
    Pause(everyMs);
  }
  return done();
}

std::string Settled(const std::function<std::string()>& look, int everyMs,
                    int looks) {
  std::string last;
  bool looked = false;
  WaitUntil(
      [&] {
        std::string now = look();
        // The flag stops an empty first look from matching the initially empty last.
        const bool same = looked && now == last;
        last = std::move(now);
        looked = true;
        return same;
      },
      everyMs * looks, everyMs);
  return last;
}

bool WaitForText(TmuxSession& session, const std::string& text, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (CaptureScreen(session).find(text) != std::string::npos) return true;
    Pause(50);
  }
  return false;
}

int WaitForExit(TmuxSession& session, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    std::ifstream in(session.exitFile);
    int status = -1;
    // A file not yet there fails this read just as an empty one does, and polling goes on.
    if (in >> status) return status;
    Pause(50);
  }
  return -1;
}

void StopTmux(TmuxSession& session) {
  if (!session.started) return;
  RunCapture(TmuxArgs(session, {"kill-server"}));
  session.started = false;
}

std::string MakeTempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "keld-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return "";
  return buffer.data();
}

void RemoveTree(const std::string& dir) {
  std::error_code ec;
  // With the error code a failed removal does not throw, and a missing directory is no error.
  std::filesystem::remove_all(dir, ec);
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

}  // namespace keld::test
