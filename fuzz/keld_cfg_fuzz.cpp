// KELD.CFG read by LoadSettings.
//
// Invariants: the file is read exactly when it has 14 lines (else error
// 62, nothing else is thrown); the one-digit and two-digit counts stay in
// the range their digits allow; the byte allowance is held in 32 bits;
// path fields carry no trailing blank.
#include <climits>
#include <string>

#include "common/text/errors.h"
#include "door/app/catalogue.h"
#include "fuzz/catalogue_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = keld::fuzz::Bytes(data, size);
  auto door = keld::fuzz::MakeHomeDoor();
  keld::fuzz::WriteInput("KELD.CFG", bytes);
  door->caller.securityLevel = size > 0 ? data[0] * 4 : 0;

  keld::ItemReader lines{keld::fuzz::TextFileData(bytes)};
  std::string line;
  int count = 0;
  while (count < 14 && lines.NextLine(line)) ++count;

  bool loaded = false;
  try {
    keld::LoadSettings(*door);
    loaded = true;
  } catch (const keld::RuntimeError& e) {
    FUZZ_CHECK(e.number == keld::kInputPastEnd);
  }
  FUZZ_CHECK(loaded == (count == 14));
  if (!loaded) return 0;
  const keld::CdSettings& s = keld::App(*door).settings;
  FUZZ_CHECK(s.driveCount >= -9 && s.driveCount <= 9);
  FUZZ_CHECK(s.cdCount >= -99 && s.cdCount <= 99);
  FUZZ_CHECK(s.firstDrive.size() <= 3);
  FUZZ_CHECK(s.byteAllowance >= INT32_MIN && s.byteAllowance <= INT32_MAX);
  for (const std::string* path :
       {&s.homeDir, &s.line6, &s.commentFile, &s.reserved, &s.activityLogName,
        &s.errorLogName})
    FUZZ_CHECK(path->empty() || path->back() != ' ');
  return 0;
}
