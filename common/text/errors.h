// The two exceptions of the system.  Everything else reports through
// results.
//
// RuntimeError carries one of the fixed error numbers that the door's error
// trap logs ("Error:  53"): 52 bad file number, 53 file not found,
// 62 input past end of file, 75 path/file access error, 76 path not found.
// ProgramEnd ends a program in order (the door's CloseDoor throws it and
// main turns it into the exit code), so tests can run a whole door
// in-process.
#pragma once

#include <stdexcept>
#include <string>

namespace keld {

enum ErrorNumber {
  kBadFileNumber = 52,
  kFileNotFound = 53,
  kInputPastEnd = 62,
  kAccessError = 75,
  kPathNotFound = 76,
};

struct RuntimeError : std::runtime_error {
  RuntimeError(int number, const std::string& detail)
      : std::runtime_error(detail), number(number) {}
  int number;
};

struct ProgramEnd {
  int exitCode = 0;
};

}  // namespace keld
