// max2keld: converts name-and-description lists into the door's
// fixed-column list format.
#include <iostream>
#include <string>
#include <vector>

#include "common/host/clock.h"
#include "common/host/descriptors.h"
#include "common/host/process.h"
#include "tools/max2keld/max2keld.h"

int main(int argc, char** argv) {
  keld::Clock clock;
  std::string error;
  if (!keld::ClockFromEnvironment(clock, &error)) {
    std::cerr << "max2keld: " << error << '\n';
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  // HOST.CFG is the current directory's, as for keldcat.
  std::string home = keld::CurrentDirectory();
  if (home.empty()) home = ".";
  return keld::RunMax2keld(args, clock, std::cout, std::cerr,
                           keld::IsTerminal(keld::kStandardOutput), home);
}
