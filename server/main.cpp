// kelserv DOOR.CFG: the sysop's request server.
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "server/server.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  return keld::KelservMain(args, std::cout, std::cerr);
}
