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
  bool ready = false;   // set by the wait: it can be, or it hung up
  bool hungUp = false;  // set by the wait: it reported a hang-up or error
};

enum class WaitEnd {
  kNothing,  // the time passed, or a signal came
  kReady,    // one of them can be read or written
  kHungUp,   // one reported a hang-up or an error (it stays "ready")
};

// Waits up to `nanoseconds` for one of `count` descriptors, and marks
// each that is ready.
WaitEnd WaitForDescriptors(DescriptorWatch* watches, size_t count,
                           int64_t nanoseconds);
// The same wait, which the hang-up signals (SIGHUP, SIGTERM) end however
// close they come before it: they are held from before `signalled` is
// asked until the wait has begun, so one that comes in between ends the
// wait at once instead of being slept through.  A signal already recorded
// (`signalled` true) ends it before it starts (kNothing).  For a wait
// that may last long: a node asleep at a prompt.
WaitEnd WaitForDescriptorsOrHangup(DescriptorWatch* watches, size_t count,
                                   int64_t nanoseconds, bool (*signalled)());

// A connected pair of stream sockets for a child program's standard input
// and output: `theirs` is the child's (blocking, as programs expect),
// `mine` stays with the caller (non-blocking).  Both are closed on exec.
// Each side buffers at most about `bufferBytes`, so what a child has
// written and the caller has not yet relayed stays small.  False when the
// system has no pair to give.
bool OpenStreamPair(int& mine, int& theirs, int bufferBytes);
void CloseDescriptor(int fd);
// What a non-blocking descriptor has or takes now: the bytes moved, 0
// when it has nothing (or takes nothing) at the moment, -1 at its end or
// on an error (the other side has closed).
long ReadAvailable(int fd, char* buffer, size_t size);
long WriteAvailable(int fd, const char* data, size_t size);

}  // namespace keld
