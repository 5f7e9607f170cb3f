// Test helpers for the archive comment tests: a temporary directory, byte
// files, and real child programs (Info-ZIP zip and unzip, arcnote) run
// with an argument vector, their standard output and error captured.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/host/test_dir.h"

namespace keld::testing {

// A fresh directory per test, removed afterwards.
struct TempDir : TestDir {
  std::string File(const std::string& name) const { return At(name); }
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteBytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs the program in `dir` with standard input from `inputFile` (or
// /dev/null); returns its exit code (-1 when it could not run or died
// from a signal), with standard output and error in `output` and, when
// asked, the most memory it held (its peak resident size) in `peakKb`.
inline int RunProgram(const std::vector<std::string>& argv, std::string* output,
                      const std::string& dir = "",
                      const std::string& inputFile = "/dev/null",
                      long* peakKb = nullptr) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int in = ::open(inputFile.c_str(), O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  if (peakKb) *peakKb = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Archives made by Info-ZIP zip alone whose last member's data holds bytes
// that look like an end record.  Each writes its members beside the
// archive and returns "" or what went wrong.

// A ZIP of ZIPs.  zip stores .zip members as they are, so the last
// member's own end record stands in the outer archive's data.  That inner
// archive lost the end of its comment, so its comment length reaches over
// the outer central directory and end record.
inline const std::vector<std::string> kZipOfZipsMembers = {"first.txt",
                                                           "inner.zip"};
inline std::string MakeZipOfZips(const TempDir& dir,
                                 const std::string& archive) {
  std::string text;
  for (int i = 1; i <= 40; ++i)
    text += "first member line " + std::to_string(i) + "\n";
  WriteBytes(dir.File("first.txt"), text);
  WriteBytes(dir.File("inside.txt"), "the inner archive's member\n");
  WriteBytes(dir.File("inner-comment.txt"), std::string(300, 'c') + "\n");
  std::string out;
  if (RunProgram({"zip", "-q", "whole.zip", "inside.txt"}, &out, dir.path) ||
      RunProgram({"zip", "-q", "-z", "whole.zip"}, &out, dir.path,
                 dir.File("inner-comment.txt")))
    return out;
  std::string whole = ReadBytes(dir.File("whole.zip"));
  WriteBytes(dir.File("inner.zip"), whole.substr(0, whole.size() - 200));
  if (RunProgram({"zip", "-q", archive, "first.txt", "inner.zip"}, &out,
                 dir.path))
    return out;
  return "";
}

// A stored blob holding the end record signature with a comment length of
// 0xFFFF: a look-alike of an empty archive whose comment covers the rest.
inline const std::vector<std::string> kStoredBlobMembers = {"first.txt",
                                                            "blob.bin"};
inline std::string MakeStoredBlobZip(const TempDir& dir,
                                     const std::string& archive) {
  WriteBytes(dir.File("first.txt"), "the first member\n");
  WriteBytes(dir.File("blob.bin"), "blob head " + std::string("PK\x05\x06", 4) +
                                       std::string(16, '\0') + "\xff\xff" +
                                       " blob tail\n");
  std::string out;
  if (RunProgram({"zip", "-q", "-0", archive, "first.txt", "blob.bin"}, &out,
                 dir.path))
    return out;
  return "";
}

// Spoils the first central header of the archive's true directory (the one
// its last end record describes), so that no end record checks out.
inline void SpoilLastDirectory(std::string& archive) {
  size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > archive.size()) return;
  uint32_t size = 0;
  for (int i = 3; i >= 0; --i)
    size = size << 8 | static_cast<unsigned char>(archive[end + 12 + i]);
  if (size <= end) archive[end - size + 3] = '\x03';
}

}  // namespace keld::testing
