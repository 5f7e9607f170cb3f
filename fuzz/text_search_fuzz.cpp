// The text search over one file list of a CD, driven as a caller drives
// it: the search text typed, then Enter at every result page.
//
// The first byte picks the search text; the rest is the file list (the
// CD's one directory, LISTS\FILES.LST under the home directory).
// Invariants: the search returns (or the door closes in order), the
// result flag is back at 0, every result on the last page carries the
// directory it was found in, a first line that holds the text is found,
// and the cursors stay inside their windows.
#include <string>

#include "common/text/errors.h"
#include "door/app/text_search.h"
#include "door/framework/local_screen.h"
#include "fuzz/catalogue_support.h"

namespace {

void WriteBoard() {
  static const bool written = [] {
    const std::string& home = keld::fuzz::ScratchDir();
    std::filesystem::create_directories(home + "/LISTS");
    keld::fuzz::WriteInput(home + "/FILEDESC.ANS", "\x1b[2JSearch\r\n");
    keld::fuzz::WriteInput(home + "/CD01.DAT",
                           "Fuzz Disc*CD*12345*LISTS\r\n"
                           "FILES.LST,GAMES,Games\r\n");
    return true;
  }();
  (void)written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kTexts[] = {"A", "ZIP", "GAME", "E", "1", "-", "."};
  const std::string text = kTexts[data[0] % 7];
  auto door = keld::fuzz::MakeHomeDoor();
  WriteBoard();
  keld::fuzz::WriteInput(keld::fuzz::ScratchDir() + "/LISTS/FILES.LST",
                         keld::fuzz::Bytes(data + 1, size - 1));
  // The sysop's keyboard stays quiet; the caller types.
  door->caller.portSpeed = 2400;
  keld::Typed(*door) = text + "\r" + std::string(size + 8, '\r');
  door->fw.displayNoAbort = 1;  // the search screen keeps the typed keys
  keld::DoorState& app = keld::App(*door);
  app.cd.dirFile = "CD01.DAT";
  app.cd.state = "DL";
  app.cd.drivePath = "D:\\";

  // The first line is examined whenever it is no continuation line and
  // not short: holding the text, it is a result.
  keld::ItemReader list{
      keld::fuzz::TextFileData(keld::fuzz::Bytes(data + 1, size - 1))};
  std::string first;
  const bool firstIsResult =
      list.NextLine(first) && first.compare(0, 3, "   ") != 0 &&
      keld::TrimText(first).size() >= 36 &&
      keld::UpperCase(first).find(text) != std::string::npos;

  try {
    keld::TextSearch(*door);
    FUZZ_CHECK(app.searchResults == 0);
    for (const keld::PageEntry& e : app.page)
      FUZZ_CHECK(e.dirPath.empty() || e.dirPath == "GAMES");
    if (firstIsResult)
      FUZZ_CHECK(keld::Sent(*door).find("Files found:") != std::string::npos);
  } catch (const keld::ProgramEnd&) {
  }
  for (const keld::ScreenWindow& w : door->screen.windows) {
    FUZZ_CHECK(w.row >= w.top && w.row <= w.bottom);
    FUZZ_CHECK(w.column >= 1 && w.column <= keld::kScreenColumns);
  }
  return 0;
}
