/*
 * Wraps poll, read, send and socketpair so that callers get plain values instead of errno. Both
 * public waits go through one internal Wait, which copies the watches into pollfd records and
 * writes the outcome back; they differ in the signal mask in force while ppoll waits.
 * ReadAvailable and WriteAvailable move bytes afterwards, and their 0 means "nothing now, wait
 * again" where -1 means the connection is over.
 */
#include "common/host/descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace keld {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool ReadOneByte(int fd, char& byte) { return read(fd, &byte, 1) == 1; }

namespace {

// `mask`: the signal mask during the wait (nullptr: the one in force).
WaitEnd Wait(DescriptorWatch* watches, size_t count, int64_t nanoseconds,
             const sigset_t* mask) {
  // A wait runs for every batch a relay moves: no allocation for the few
  // descriptors a wait has.
  pollfd few[8];
  std::vector<pollfd> many;
  pollfd* polled = few;
  if (count > 8) {
    many.resize(count);
    polled = many.data();
  }
  for (size_t i = 0; i < count; ++i) {
    polled[i] = {watches[i].fd,
                 static_cast<short>(watches[i].output ? POLLOUT : POLLIN), 0};
    // Cleared here because a time-out or a signal returns early, and marks of an earlier wait must
    // not survive it.
    watches[i].ready = false;
    watches[i].hungUp = false;
  }
  // tv_nsec must stay below one second: 1500000000 becomes 1 s and 500000000 ns.
  struct timespec wait = {static_cast<time_t>(nanoseconds / 1000000000),
                          static_cast<long>(nanoseconds % 1000000000)};
  const int ready = ppoll(polled, count, &wait, mask);
  if (ready <= 0) return WaitEnd::kNothing;
  bool hungUp = false;
  for (size_t i = 0; i < count; ++i) {
    // poll reports hang-ups and errors without being asked for them, so a hung-up descriptor
    // counts as ready too.
    watches[i].ready = polled[i].revents != 0;
    watches[i].hungUp =
        (polled[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (watches[i].hungUp) hungUp = true;
  }
  return hungUp ? WaitEnd::kHungUp : WaitEnd::kReady;
}

}  // namespace

WaitEnd WaitForDescriptors(DescriptorWatch* watches, size_t count,
                           int64_t nanoseconds) {
  return Wait(watches, count, nanoseconds, nullptr);
}

WaitEnd WaitForDescriptorsOrHangup(DescriptorWatch* watches, size_t count,
                                   int64_t nanoseconds, bool (*signalled)()) {
  sigset_t held, before;
  sigemptyset(&held);
  sigaddset(&held, SIGHUP);
  sigaddset(&held, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  WaitEnd end = WaitEnd::kNothing;
  if (!signalled()) {
    // The wait lets in what was let in before it, the held signals too.
    end = Wait(watches, count, nanoseconds, &before);
  }
  // Puts back the caller's own mask rather than unblocking, so a caller that already held these
  // signals still holds them.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return end;
}

bool OpenStreamPair(int& mine, int& theirs, int bufferBytes) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return false;
  for (int fd : pair) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  }
  // The flag belongs to this one socket; the other end stays blocking.
  const int flags = fcntl(pair[0], F_GETFL);
  if (flags < 0 || fcntl(pair[0], F_SETFL, flags | O_NONBLOCK) != 0) {
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  mine = pair[0];
  theirs = pair[1];
  return true;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

long ReadAvailable(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n > 0) return static_cast<long>(n);
    // read also returns 0 for an empty buffer, which must not pass for the end.
    if (n == 0) return size == 0 ? 0 : -1;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

long WriteAvailable(int fd, const char* data, size_t size) {
  if (size == 0) return 0;
  bool socket = true;
  for (;;) {
    // A socket whose reader has gone must not end the writer by SIGPIPE.
    const ssize_t n =
        socket ? send(fd, data, size, MSG_NOSIGNAL) : write(fd, data, size);
    if (n >= 0) return static_cast<long>(n);
    // Pipes and terminals refuse send with ENOTSOCK; the loop then goes on with write.
    if (errno == ENOTSOCK && socket) {
      socket = false;
      continue;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

}  // namespace keld
