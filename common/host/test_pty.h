// A pseudo-terminal pair for tests: the test plays the far end (the
// caller's terminal, the sysop's) on the master, and the code under test
// opens the slave by its path or is handed the slave itself.  Header only;
// used by the *_test.cpp files and the test helpers, not by the programs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace keld {

struct TestPty {
  int master = -1;        // -1: no pseudo-terminal could be had
  int slave = -1;         // open only when asked for
  std::string slavePath;  // "/dev/pts/N"
};

// Opens a new pair; with openSlave also the slave, in its default cooked
// mode with echo (as a BBS hands it to a door).  Neither is anybody's
// controlling terminal, and both are closed across exec; the caller closes
// them.  When anything fails, nothing is left open and master is -1.
inline TestPty OpenTestPty(bool openSlave = false) {
  TestPty pty;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return pty;
  const char* name =
      grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  int slave = -1;
  if (name && openSlave) slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (!name || (openSlave && slave < 0)) {
    close(master);
    return pty;
  }
  pty.master = master;
  pty.slave = slave;
  pty.slavePath = name;
  return pty;
}

// Reads `n` bytes from the master, or what came before 5 seconds passed
// without a byte (or the far end closed).
inline std::string ReadTestPty(int master, size_t n) {
  std::string got;
  char buffer[4096];
  while (got.size() < n) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t r = read(master, buffer, std::min(sizeof buffer, n - got.size()));
    if (r <= 0) break;
    got.append(buffer, static_cast<size_t>(r));
  }
  return got;
}

}  // namespace keld
