// The cost of the door's relay between the Zmodem sender and the caller's
// line, for the benchmark:
//
//   keld_bench_relay relay  FILE DIR
//       a door with its port on a pseudo-terminal sends FILE with lrzsz sz
//       through its relay (RunOnCallerLine), the door's own way
//   keld_bench_relay direct FILE DIR
//       sz gets the pseudo-terminal itself as its standard input and
//       output, as a door that hands its line to the sender does
//
// On the other side of the pseudo-terminal lrzsz rz receives into DIR.
// Each prints one line
//
//   SECONDS MAXRSS_KB SAME
//
// SECONDS from the sender's start to its end (the relay's wait for the
// line to go quiet is left out: it is the protocol's, not the relay's),
// MAXRSS_KB this process's peak memory (the door's side), SAME 1 when
// the received file equals FILE.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/host/child_process.h"
#include "common/host/test_pty.h"
#include "door/framework/close_door.h"
#include "door/framework/door.h"
#include "door/framework/line_relay.h"
#include "door/framework/serial_port.h"

namespace {

pid_t StartRz(int master, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(3);
    int null = open("/dev/null", O_WRONLY);
    dup2(master, 0);
    dup2(master, 1);
    dup2(null, 2);
    execlp("rz", "rz", "-b", "-y", static_cast<char*>(nullptr));
    _exit(4);
  }
  return pid;
}

// Compared a block at a time: the files are large.
bool SameFile(const std::string& a, const std::string& b) {
  FILE* x = std::fopen(a.c_str(), "rb");
  FILE* y = std::fopen(b.c_str(), "rb");
  bool same = x && y;
  static char bx[65536], by[65536];
  while (same) {
    const size_t nx = std::fread(bx, 1, sizeof bx, x);
    const size_t ny = std::fread(by, 1, sizeof by, y);
    same = nx == ny && std::memcmp(bx, by, nx) == 0;
    if (nx == 0) break;
  }
  if (x) std::fclose(x);
  if (y) std::fclose(y);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "relay") != 0 &&
                    std::strcmp(argv[1], "direct") != 0)) {
    std::fprintf(stderr, "usage: keld_bench_relay relay|direct FILE DIR\n");
    return 2;
  }
  const bool relay = std::strcmp(argv[1], "relay") == 0;
  const std::string file = argv[2], dir = argv[3];
  const keld::TestPty pty = keld::OpenTestPty();
  if (pty.master < 0) return 1;
  struct termios raw;
  tcgetattr(pty.master, &raw);
  cfmakeraw(&raw);
  tcsetattr(pty.master, TCSANOW, &raw);

  keld::Door door;
  keld::InitDoor(door);
  keld::UseDoorClose(door);
  door.useLocalTerminal = false;
  door.host.values["COM1"] = pty.slavePath;
  door.caller.comPortNumber = 1;
  door.caller.portSpeed = 38400;
  keld::ProgramRun run;
  run.argv = {"sz", "-b", file};
  run.errorFile = keld::kNullDevice;
  int slave = -1;
  if (relay) {
    keld::OpenCommPort(door, "", "");
  } else {
    slave = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    run.inputFd = run.outputFd = slave;
  }

  const pid_t rz = StartRz(pty.master, dir);
  const auto start = std::chrono::steady_clock::now();
  keld::ProgramResult result;
  if (relay) {
    result = keld::RunOnCallerLine(door, run, {.quietMs = 0}).program;
  } else {
    result = keld::RunProgram(run);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  // An rz still waiting for the session's end (the direct sender's "OO"
  // is often lost) has the whole file by now.
  usleep(200000);
  kill(rz, SIGKILL);
  int status = 0;
  waitpid(rz, &status, 0);
  if (relay) keld::CloseCommPort(door);
  if (slave >= 0) close(slave);

  struct rusage usage;  // before the comparison reads the files
  getrusage(RUSAGE_SELF, &usage);
  const std::string base = file.substr(file.find_last_of('/') + 1);
  const bool same =
      result.exited && result.exitCode == 0 && SameFile(file, dir + "/" + base);
  std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss, same ? 1 : 0);
  return same ? 0 : 1;
}
