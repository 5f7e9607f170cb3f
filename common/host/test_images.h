// Disc images for tests, made by the real xorriso from a folder, and raw
// CD sectors made from them.  Header only; used by the *_test.cpp files,
// not by the programs.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "common/host/child_process.h"
#include "common/text/text.h"

namespace keld {

// The kinds of image a sysop meets: plain ISO 9660 names only, Joliet
// names beside them, Rock Ridge names, and both; Rock Ridge with every
// file that shrinks by it stored compressed (zisofs).
enum class ImageKind { kPlain, kJoliet, kRockRidge, kRockRidgeJoliet, kZisofs };

// Makes `image` from the folder `source`; false when xorriso failed
// (`log` then holds what it said).
inline bool MakeImage(const std::string& source, const std::string& image,
                      ImageKind kind, std::string* log = nullptr) {
  ProgramRun run;
  if (kind == ImageKind::kZisofs)
    run.argv = {"xorriso",       "-report_about", "SORRY", "-outdev",
                image,           "-map",          source,  "/",
                "-set_filter_r", "--zisofs",      "/",     "--",
                "-commit"};
  else
    run.argv = {"xorriso", "-as", "mkisofs", "-quiet"};
  if (kind == ImageKind::kPlain || kind == ImageKind::kJoliet)
    run.argv.push_back("--norock");
  if (kind == ImageKind::kJoliet || kind == ImageKind::kRockRidgeJoliet)
    run.argv.push_back("-J");
  if (kind != ImageKind::kZisofs)
    run.argv.insert(run.argv.end(), {"-o", image, source});
  const std::string out = image + ".log";
  run.outputFile = out;
  run.errorToOutput = true;
  ProgramResult r = RunProgram(run);
  std::string said;
  ReadWholeFile(out, said);
  unlink(out.c_str());
  if (log) *log = said;
  return r.started && r.exited && r.exitCode == 0;
}

// The 2048-byte blocks of an image as raw CD sectors of 2352 bytes: the
// sync pattern, the sector's address (minutes, seconds, frames in BCD,
// counted from 00:02:00) and mode, for Mode 2 the Form 1 subheader, the
// data, and the error codes (zeros: no reader here checks them).
inline std::string RawSectors(const std::string& blocks, int mode) {
  std::string out;
  auto bcd = [](int v) { return static_cast<char>((v / 10) << 4 | v % 10); };
  for (size_t at = 0; at < blocks.size(); at += 2048) {
    std::string s("\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12);
    const int frame = static_cast<int>(at / 2048) + 150;
    s += bcd(frame / 75 / 60);
    s += bcd(frame / 75 % 60);
    s += bcd(frame % 75);
    s += static_cast<char>(mode);
    if (mode == 2) s += std::string("\x00\x00\x08\x00\x00\x00\x08\x00", 8);
    std::string data = blocks.substr(at, 2048);
    data.resize(2048, '\0');
    s += data;
    s.resize(2352, '\0');
    out += s;
  }
  return out;
}

}  // namespace keld
