// CDLIST.CFG read entry by entry with ReadCdEntry (the master list).
//
// Invariants: entry n is found exactly while the list holds more than
// 6 (n - 1) items, its six fields are those items in order (missing ones
// empty), and nothing is thrown for any list.
#include <string>
#include <vector>

#include "door/app/catalogue.h"
#include "fuzz/catalogue_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = keld::fuzz::Bytes(data, size);
  auto door = keld::fuzz::MakeHomeDoor();
  keld::fuzz::WriteInput("CDLIST.CFG", bytes);
  // Each entry reads the list from the start: a bound keeps one input
  // quick.
  constexpr int kMostEntries = 40;
  const std::vector<std::string> items =
      keld::fuzz::ItemsOf(bytes, 6 * kMostEntries + 1);

  for (int n = 1; n <= kMostEntries; ++n) {
    const bool found = keld::ReadCdEntry(*door, n, "O");
    const size_t first = 6 * static_cast<size_t>(n - 1);
    FUZZ_CHECK(found == (items.size() > first));
    if (!found) break;
    const keld::CdEntry& cd = keld::App(*door).cd;
    const std::string* fields[] = {&cd.drivePath, &cd.state, &cd.name,
                                   &cd.dirFile,   &cd.extra, &cd.spare};
    for (size_t k = 0; k < 6; ++k) {
      const std::string want =
          first + k < items.size() ? items[first + k] : std::string();
      FUZZ_CHECK(*fields[k] == want);
    }
  }
  return 0;
}
