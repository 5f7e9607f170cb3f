// The door's CopyFile as the benchmark runs it, in a program of its own so
// that it is timed like `cp`:
//
//   keld_bench_copy SOURCE DESTINATION
//
// Host paths (starting with "/") pass the drive map unchanged.  The exit
// code is CopyFile's: 0 copied, 1 failed.
#include <cstdio>

#include "door/framework/close_door.h"
#include "door/framework/door.h"
#include "door/services/file_helpers.h"

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] != '/' || argv[2][0] != '/') {
    std::fprintf(stderr, "usage: keld_bench_copy /SOURCE /DESTINATION\n");
    return 2;
  }
  keld::Door door;
  keld::InitDoor(door);
  keld::UseDoorClose(door);
  return keld::CopyFile(door, argv[1], argv[2]);
}
