/*
 * Answers questions about this process, other processes and the machine straight from the kernel.
 * Links below /proc name a process's program file and directory, kill probes or signals a process,
 * and small system calls give the rest. Nothing is cached, so an answer holds for the moment of
 * the call.
 */
#include "common/host/process.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace keld {

long ProcessId() { return static_cast<long>(getpid()); }

bool ProcessGone(long pid) {
  // Signal 0 delivers nothing and only checks the number; EPERM means the process exists, so ESRCH
  // alone counts as gone.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

namespace {

std::string LinkTarget(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  // readlink writes no terminating zero, so the returned length bounds the string.
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

std::string ProcessProgramName(long pid) {
  if (pid <= 0) return "";
  std::string exe = LinkTarget("/proc/" + std::to_string(pid) + "/exe");
  // A program file replaced since it started (an upgrade) is shown so.
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() &&
      exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

std::string ProcessDirectory(long pid) {
  if (pid <= 0) return "";
  return LinkTarget("/proc/" + std::to_string(pid) + "/cwd");
}

bool SendHangUp(long pid) {
  // kill reads 0 and negative numbers as whole groups of processes, hence the test for a positive
  // one.
  return pid > 0 && kill(static_cast<pid_t>(pid), SIGHUP) == 0;
}

std::string MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return "";
  return buffer;
}

std::string ProgramDirectory() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  std::string path(buffer, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace keld
