// A real temporary directory for tests: made fresh under $TMPDIR (or
// /tmp) when the test starts, removed with everything in it when the test
// ends.  Header only; used by the *_test.cpp files, not by the programs.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "common/text/text.h"

namespace keld {

struct TestDir {
  explicit TestDir(const std::string& under = "") {
    std::string base = under;
    if (base.empty()) {
      const char* t = getenv("TMPDIR");
      base = t && *t ? t : "/tmp";
    }
    std::string pattern = base + "/keld-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed under " + base);
    path = pattern;
  }
  ~TestDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  // The path of a name inside the directory.
  std::string At(std::string_view name) const {
    return path + "/" + std::string(name);
  }
  // Writes a file (directories on the way are made) and gives its path.
  std::string Write(std::string_view name, std::string_view data) const {
    std::string p = At(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    if (!ReplaceFile(p, data)) throw std::runtime_error("cannot write " + p);
    return p;
  }
  std::string MakeDir(std::string_view name) const {
    std::string p = At(name);
    std::filesystem::create_directories(p);
    return p;
  }

  std::string path;
};

// The writing end of a FIFO, opened once a reader has opened it: the
// moment the program under test starts to read it.  -1 when no reader
// came within ten seconds.
inline int OpenWhenRead(const std::string& fifo) {
  for (int i = 0; i < 1000; ++i) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENXIO) return -1;
    usleep(10000);
  }
  return -1;
}

// Feeds a FIFO to whoever opens it for reading first, so that a program
// under test that would wait on it for ever goes on, and the test can
// tell whether it did.  Finish() opens the FIFO itself (without waiting)
// when nobody else did, and ends the feeder.
struct FifoFeeder {
  explicit FifoFeeder(std::string fifoPath)
      : fifo(std::move(fifoPath)), feeder([this] {
          int fd = OpenWhenRead(fifo);
          if (fd < 0) return;
          readByProgram = !finishing;
          ssize_t ignored = write(fd, "piped", 5);
          (void)ignored;
          close(fd);
        }) {}
  ~FifoFeeder() { Finish(); }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;
  // True when the program read the FIFO before Finish().
  bool Finish() {
    if (feeder.joinable()) {
      finishing = true;
      int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      feeder.join();
      if (fd >= 0) close(fd);
    }
    return readByProgram;
  }

  std::string fifo;
  std::atomic<bool> finishing{false};
  std::atomic<bool> readByProgram{false};
  std::thread feeder;
};

}  // namespace keld
