/*
 * Answers questions about the running process and its machine through POSIX calls and Linux's
 * /proc, keeping nothing between calls.
 */
#include "common/host/process.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace keld {

long ProcessId() { return static_cast<long>(getpid()); }

bool ProcessGone(long pid) {
  // Signal 0 delivers nothing and just checks the number. Only ESRCH means gone; EPERM means the
  // process exists but belongs to someone else.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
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
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  std::string path(buffer, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace keld
