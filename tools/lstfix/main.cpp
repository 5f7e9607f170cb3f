// lstfix: cleans FILES.BBS lists into the door's fixed-column list format.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/lstfix/lstfix.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return keld::RunLstfix(args, std::cout, std::cerr, isatty(STDOUT_FILENO) == 1);
}
