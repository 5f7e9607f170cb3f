// lstfix: cleans FILES.BBS lists into the door's fixed-column list format.
#include <iostream>
#include <string>
#include <vector>

#include "common/host/descriptors.h"
#include "tools/lstfix/lstfix.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return keld::RunLstfix(args, std::cout, std::cerr,
                         keld::IsTerminal(keld::kStandardOutput));
}
