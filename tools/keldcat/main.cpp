// keldcat: prints a disc's fingerprint or writes its catalogue for the door.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/keldcat/keldcat.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // HOST.CFG is the home directory's, and the sysop runs the tool there.
  char buffer[4096];
  std::string home = getcwd(buffer, sizeof buffer) ? buffer : ".";
  return keld::RunKeldcat(args, home, std::cout, std::cerr);
}
