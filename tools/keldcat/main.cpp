// keldcat: prints a disc's fingerprint or writes its catalogue for the door.
#include <iostream>
#include <string>
#include <vector>

#include "common/host/process.h"
#include "tools/keldcat/keldcat.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // HOST.CFG is the home directory's, and the sysop runs the tool there.
  std::string home = keld::CurrentDirectory();
  if (home.empty()) home = ".";
  return keld::RunKeldcat(args, home, std::cout, std::cerr);
}
