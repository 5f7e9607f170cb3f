/*
 * Thin wrappers over isatty, read and ppoll that reduce their results to a bool or a WaitEnd.
 */
#include "common/host/descriptors.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace keld {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool ReadOneByte(int fd, char& byte) { return read(fd, &byte, 1) == 1; }

WaitEnd WaitForDescriptors(const DescriptorWatch* watches, size_t count,
                           int64_t nanoseconds) {
  std::vector<pollfd> polled(count);
  for (size_t i = 0; i < count; ++i)
    polled[i] = {watches[i].fd,
                 static_cast<short>(watches[i].output ? POLLOUT : POLLIN), 0};
  // tv_nsec must stay below one second: 1500000000 becomes 1 s and 500000000 ns.
  struct timespec wait = {static_cast<time_t>(nanoseconds / 1000000000),
                          static_cast<long>(nanoseconds % 1000000000)};
  const int ready = ppoll(polled.data(), polled.size(), &wait, nullptr);
  if (ready <= 0) return WaitEnd::kNothing;
  // The hang-up check covers all descriptors first, so one hang-up outranks data waiting on
  // another.
  for (const pollfd& p : polled)
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return WaitEnd::kHungUp;
  return WaitEnd::kReady;
}

}  // namespace keld
