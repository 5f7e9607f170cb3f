// keldoor: the door, started by the BBS for one caller on one node.
#include <csignal>
#include <string>

#include "door/app/keldoor.h"
#include "door/framework/door.h"

int main(int argc, char** argv) {
  // A caller's hang-up must not kill the door in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  keld::Door door;
  for (int i = 1; i < argc; ++i) door.commandLine.emplace_back(argv[i]);
  return keld::RunKeldoor(door);
}
