/*
 * Opens, reads, writes and cuts files by descriptor, repeating calls that a signal interrupts or
 * that move only part of the data. The functions keep no state between calls; only EndSignalsHeld
 * does, saving the thread's signal mask when built and restoring it when destroyed. It has to
 * outlive the whole change it covers.
 */
#include "common/host/file_in_place.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace keld {

RegularFile OpenRegularFile(const std::string& path, bool writable) {
  RegularFile file;
  const int access = writable ? O_RDWR : O_RDONLY;
  file.fd = open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file.fd < 0) {
    file.error = errno;
    return file;
  }
  file.opened = true;
  struct stat st;
  const bool looked = fstat(file.fd, &st) == 0;
  if (!looked || !S_ISREG(st.st_mode)) {
    // With opened set and regular false, an error of 0 means the file was looked at and is of
    // another kind.
    file.error = looked ? 0 : errno;
    close(file.fd);
    file.fd = -1;
    return file;
  }
  file.regular = true;
  file.size = static_cast<uint64_t>(st.st_size);
  return file;
}

bool ReadAllAt(int fd, uint64_t offset, size_t length, std::string& out) {
  out.resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The file ends before length; without this test the loop would never finish.
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadToEnd(int fd, size_t most, std::string& data) {
  data.assign(most, '\0');
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  return ok;
}

bool WriteAllAt(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    ssize_t n =
        ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    // Moves with the data after a short write, so the rest lands right behind it.
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool CutFile(int fd, uint64_t size) {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool CloseWrittenFile(int fd) { return ::close(fd) == 0; }

struct EndSignalsHeld::Saved {
  sigset_t mask;
};

EndSignalsHeld::EndSignalsHeld() : saved_(std::make_unique<Saved>()) {
  sigset_t held;
  sigemptyset(&held);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ}) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, &saved_->mask);
}

EndSignalsHeld::~EndSignalsHeld() {
  sigset_t pending;
  // SIGXFSZ is taken away only if the mask being restored would let it through. The zero timeout
  // keeps sigtimedwait from waiting.
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1 &&
      sigismember(&saved_->mask, SIGXFSZ) == 0) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    timespec now{0, 0};
    sigtimedwait(&only, nullptr, &now);
  }
  // Puts back the saved mask instead of unblocking the signals, so one that was blocked before
  // stays blocked and instances can nest.
  pthread_sigmask(SIG_SETMASK, &saved_->mask, nullptr);
}

}  // namespace keld
