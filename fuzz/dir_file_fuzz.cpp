// A CD's directory file: its header by ParseDirHeader and its records by
// LoadChosenDirectory.
//
// Invariants: the header's CD name is the text before its first "*" (all
// of it without one) and its other parts are trimmed; record n is read
// exactly when the file holds its three items after the header (else
// error 62), and gives those items, the path behind the CD's drive.
#include <string>
#include <vector>

#include "common/text/errors.h"
#include "door/app/catalogue.h"
#include "door/app/directories.h"
#include "fuzz/catalogue_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = keld::fuzz::Bytes(data, size);
  auto door = keld::fuzz::MakeHomeDoor();
  keld::fuzz::WriteInput("CD01.DAT", bytes);
  keld::DoorState& app = keld::App(*door);
  app.cd.dirFile = "CD01.DAT";
  app.cd.drivePath = "D:\\";

  constexpr int kMostRecords = 40;
  const std::vector<std::string> items =
      keld::fuzz::ItemsOf(bytes, 3 * kMostRecords + 1);
  const std::string header = items.empty() ? "" : items[0];

  keld::ParseDirHeader(*door, header);
  FUZZ_CHECK(app.cd.name == header.substr(0, header.find('*')));
  for (const std::string* part : {&app.cdKind, &app.cdListDir})
    FUZZ_CHECK(*part == keld::TrimText(*part));

  for (int n = 1; n <= kMostRecords; ++n) {
    const size_t first = 1 + 3 * static_cast<size_t>(n - 1);
    const bool whole = items.size() >= first + 3;
    try {
      keld::LoadChosenDirectory(*door, n);
      FUZZ_CHECK(whole);
    } catch (const keld::RuntimeError& e) {
      FUZZ_CHECK(e.number == keld::kInputPastEnd);
      FUZZ_CHECK(!whole);
      break;
    }
    FUZZ_CHECK(app.dirListFile == items[first]);
    FUZZ_CHECK(app.dirPath == "D:\\" + items[first + 1]);
    FUZZ_CHECK(app.dirDescription == items[first + 2]);
  }
  return 0;
}
