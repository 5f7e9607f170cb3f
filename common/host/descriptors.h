// Open descriptors as the programs above the host see them: the standard
// input and output, whether one is a terminal, and a wait for several at
// once.  Plain values, no exceptions; nothing here changes a descriptor's
// mode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keld {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;

// True when the descriptor is open on a terminal.
bool IsTerminal(int fd);

// One byte of the descriptor, waiting for it; false at its end, on an
// error, or when a signal ends the wait.
bool ReadOneByte(int fd, char& byte);

struct DescriptorWatch {
  int fd = -1;
  bool output = false;  // ready to be written (else: to be read)
};

enum class WaitEnd {
  kNothing,  // the time passed, or a signal came
  kReady,    // one of them can be read or written
  kHungUp,   // one reported a hang-up or an error (it stays "ready")
};

// Waits up to `nanoseconds` for one of `count` descriptors.
WaitEnd WaitForDescriptors(const DescriptorWatch* watches, size_t count,
                           int64_t nanoseconds);

}  // namespace keld
