// The library index against the scan: one file list indexed, then
// searched through the index and by the scan of the text search's rule.
//
// The first byte picks the search text (below 128 one of a table, else
// three to eight bytes of the list itself, so that texts are found); the
// rest is the list (the one directory of the one CD, LISTS\FILES.LST).
// Invariants: the index gives exactly the scan's lines in the scan's
// order, every one of them holds the text, and the search reports no
// failure of the index.
#include <string>
#include <vector>

#include "common/host/host_settings.h"
#include "common/listindex/library_index.h"
#include "common/listindex/library_walk.h"
#include "common/listindex/list_lines.h"
#include "fuzz/fuzz_support.h"

namespace {

const keld::HostSettings& Board() {
  static const keld::HostSettings settings = [] {
    const std::string& home = keld::fuzz::ScratchDir();
    std::filesystem::create_directories(home + "/LISTS");
    keld::fuzz::WriteInput(home + "/HOST.CFG", "C=" + home + "\n");
    keld::fuzz::WriteInput(home + "/CDLIST.CFG", "#:\\,RL,Fuzz,CD01.DAT,,\r\n");
    keld::fuzz::WriteInput(home + "/CD01.DAT",
                           "Fuzz Disc*CD*12345*C:\\LISTS\r\n"
                           "FILES.LST,GAMES,Games\r\n");
    keld::HostSettings s;
    FUZZ_CHECK(keld::LoadHostSettings(home, s, nullptr));
    return s;
  }();
  return settings;
}

std::string TextFrom(const uint8_t* data, size_t size) {
  static const char* const kTexts[] = {"ZIP", "GAME", "E.Z",      "-95",
                                       "AAA", "A?B",  "ABCDEFGH", "1.0",
                                       "  A", "E",    "ZI",       "&%$"};
  if (data[0] < 128) return kTexts[data[0] % 12];
  const size_t length = 3 + data[0] % 6;
  std::string text;
  for (size_t i = 1; i < size && text.size() < length; ++i) {
    char c = static_cast<char>(data[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c > ' ' && c < 127 && c != '"') text += c;
  }
  return text.size() >= 3 ? text : "ZIP";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const keld::HostSettings& settings = Board();
  const std::string& home = keld::fuzz::ScratchDir();
  keld::fuzz::WriteInput(home + "/LISTS/FILES.LST",
                         keld::fuzz::Bytes(data + 1, size - 1));
  const std::string text = TextFrom(data, size);

  const keld::LibraryCatalogue catalogue =
      keld::ReadLibraryCatalogue(settings, home + "/CDLIST.CFG", 1);
  FUZZ_CHECK(catalogue.lists.size() == 1);
  static keld::LibraryIndex index;
  if (!index.db) {
    std::string error;
    FUZZ_CHECK(keld::OpenLibraryIndex(
        index, home + "/" + keld::kLibraryIndexFile, true, &error));
  }
  keld::IndexUpdateResult built;
  FUZZ_CHECK(keld::RebuildLibraryIndex(index, settings, catalogue.lists, {},
                                       built, nullptr));
  FUZZ_CHECK(built.listsIndexed == 1);

  std::string list;
  FUZZ_CHECK(keld::ReadLibraryList(settings, catalogue.lists[0], list));
  std::vector<std::string> scanned;
  for (const keld::ExaminedLine& l : keld::MatchingLines(list, text))
    scanned.push_back(list.substr(l.offset, l.length));

  keld::LibrarySearch search;
  keld::StartLibrarySearch(search, settings, catalogue.lists, &index, text);
  std::vector<std::string> indexed;
  keld::LibraryHit hit;
  while (keld::NextLibraryHit(search, hit)) {
    FUZZ_CHECK(hit.list == 0);
    FUZZ_CHECK(keld::LineHolds(hit.line, text));
    indexed.push_back(hit.line);
  }
  FUZZ_CHECK(search.notes.empty());
  FUZZ_CHECK(indexed == scanned);
  return 0;
}
