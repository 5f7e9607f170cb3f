// Disc images for tests, made by the real xorriso from a folder.  Header
// only; used by the *_test.cpp files, not by the programs.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "common/host/child_process.h"
#include "common/text/text.h"

namespace keld {

// The kinds of image a sysop meets: plain ISO 9660 names only, Joliet
// names beside them, Rock Ridge names, and both.
enum class ImageKind { kPlain, kJoliet, kRockRidge, kRockRidgeJoliet };

// Makes `image` from the folder `source`; false when xorriso failed
// (`log` then holds what it said).
inline bool MakeImage(const std::string& source, const std::string& image,
                      ImageKind kind, std::string* log = nullptr) {
  ProgramRun run;
  run.argv = {"xorriso", "-as", "mkisofs", "-quiet"};
  if (kind == ImageKind::kPlain || kind == ImageKind::kJoliet)
    run.argv.push_back("--norock");
  if (kind == ImageKind::kJoliet || kind == ImageKind::kRockRidgeJoliet)
    run.argv.push_back("-J");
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

}  // namespace keld
