// The browser's file-list page: lines read as the browser reads them,
// each into a page entry (PageEntryFromLine), 14 entries drawn with
// DrawFilePage.
//
// Invariants: an entry's fields have their widths (12, 7, 8, 46); the
// cursors stay inside their windows; on a page of plain text (no "@" and
// no control character) every entry shows on its row exactly as the page
// columns place it (a "#" size as the megabytes callers see).
#include <algorithm>
#include <string>

#include "common/text/errors.h"
#include "common/text/list_size.h"
#include "door/app/browser.h"
#include "door/framework/local_screen.h"
#include "fuzz/catalogue_support.h"

namespace {

bool PlainText(const keld::PageEntry& e) {
  const std::string all = e.name + e.sizeText + e.dateText + e.description;
  return std::none_of(all.begin(), all.end(), [](char c) {
    return c == '@' || static_cast<unsigned char>(c) < 32;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto owner = std::make_unique<keld::Door>();
  keld::Door& door = *owner;
  // A remote caller who answers every prompt that a @MORE@ or @WAIT@ in a
  // description raises.
  keld::MakeTestDoor(door, true);
  keld::Typed(door).assign(size + 1, '\r');
  keld::DoorState& app = keld::App(door);

  keld::ItemReader list{
      keld::fuzz::TextFileData(keld::fuzz::Bytes(data, size))};
  std::string line;
  int letter = 64;
  for (size_t i = 0; i < keld::kPageEntries; ++i) {
    keld::PageEntry entry = keld::BlankPageEntry();
    if (list.NextLine(line)) {
      entry = keld::PageEntryFromLine(line);
      FUZZ_CHECK(entry.name.size() == 12 && entry.sizeText.size() == 7 &&
                 entry.dateText.size() == 8 && entry.description.size() == 46);
      FUZZ_CHECK(entry.letter.empty() && entry.dirPath.empty());
      entry.letter = !line.empty() && line[0] != ' '
                         ? std::string(1, static_cast<char>(++letter))
                         : " ";
    }
    app.page[i] = entry;
  }
  try {
    keld::DrawFilePage(door);
  } catch (const keld::ProgramEnd&) {
    return 0;  // the door closed in order (a prompt timed out)
  }

  for (const keld::ScreenWindow& w : door.screen.windows) {
    FUZZ_CHECK(w.row >= w.top && w.row <= w.bottom);
    FUZZ_CHECK(w.column >= 1 && w.column <= keld::kScreenColumns);
  }
  // A control character or a code in one entry may act on the whole
  // screen (a form feed clears it), so the rows are compared for a page
  // of plain text only.
  if (!std::all_of(app.page.begin(), app.page.end(), PlainText)) return 0;
  for (int i = 1; i <= keld::kPageEntries; ++i) {
    const keld::PageEntry& e = app.page[static_cast<size_t>(i - 1)];
    const std::string want = e.name + " " + e.letter +
                             keld::ShownListSize(e.sizeText) + "  " +
                             e.dateText + "  " + e.description;
    FUZZ_CHECK(keld::ScreenRowText(door.screen, i + 3).substr(0, want.size()) ==
               want);
  }
  return 0;
}
