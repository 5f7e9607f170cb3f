// The benchmark's stopwatch: runs one program once and prints
//
//   SECONDS MAXRSS_KB EXIT_STATUS
//
// wall-clock seconds from just before the start to the end of the
// program, and its peak resident memory as the kernel counted it (the
// largest of the program and of the children it waited for).
//
//   keld_bench_timer [--in FILE] [--out FILE] -- PROGRAM ARGS...
//
// --in and --out give the program's standard input and output (default
// /dev/null for both, so no terminal slows anyone down); standard error
// stays ours.  The program is started with an argument vector, found on
// PATH.  The exit status is 128 + the signal for a program killed by one.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::string in = "/dev/null", out = "/dev/null";
  int at = 1;
  for (; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg == "--") {
      ++at;
      break;
    }
    if ((arg == "--in" || arg == "--out") && at + 1 < argc) {
      (arg == "--in" ? in : out) = argv[++at];
      continue;
    }
    at = argc + 1;
  }
  if (at >= argc) {
    std::fprintf(stderr,
                 "usage: keld_bench_timer [--in FILE] [--out FILE] -- "
                 "PROGRAM ARGS...\n");
    return 2;
  }
  int inFd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (inFd < 0 || outFd < 0) {
    std::perror(inFd < 0 ? in.c_str() : out.c_str());
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    dup2(inFd, 0);
    dup2(outFd, 1);
    execvp(argv[at], argv + at);
    std::fprintf(stderr, "%s: %s\n", argv[at], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const int code =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss, code);
  return 0;
}
