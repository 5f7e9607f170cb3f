/*
 * Searches the file lists of many CDs in one walk and hands the matches to the ordinary browser
 * page, one CD to a page. Hits are gathered into the shared page buffer; when it fills, or a hit
 * belongs to another CD, the page is shown and its commands run before the walk goes on. While a
 * page is up, the door state describes that page's CD, so the caller's own selection is saved
 * first and put back at the end. Trouble with the catalogue, the index or a list goes to the error
 * log and does not stop the search.
 */
#include "door/app/library_search.h"

#include <optional>
#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/paths.h"
#include "common/listindex/library_index.h"
#include "common/listindex/library_walk.h"
#include "common/text/text.h"
#include "door/app/browser.h"
#include "door/app/catalogue.h"
#include "door/app/cd_list.h"
#include "door/app/door_state.h"
#include "door/app/offline_menu.h"
#include "door/app/toolbox.h"
#include "door/framework/door.h"
#include "door/framework/drop_files.h"
#include "door/services/display_file.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

constexpr size_t kShownDescription = 32;
constexpr size_t kShownDirectory = 12;

// Pads with zeros to at least three digits: 7 gives "007", while 1234 stays as it is.
std::string ThreeDigits(int n) {
  std::string s = std::to_string(n);
  return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
}

// The door state that showing pages of other CDs overwrites; SearchEveryCd fills it before the
// first page and restores it after the last.
struct SavedCd {
  int selectedCd;
  CdEntry cd;
  std::string cdKind, cdListDir;
  long cdFingerprint;
};

void ShowSearchScreen(Door& door) {
  ChangeToHomeDirectory(door);
  ShowDisplayFile(door, "FILEDESC.ANS", 0, 0, 0);
}

// Makes the page's CD the one the page commands work on; an off-line CD
// takes requests, as in a request pass, when the caller may make them.
void UseCd(Door& door, const LibraryList& cd, bool requestsAllowed) {
  DoorState& app = App(door);
  app.cd = CdEntry{cd.drivePath, cd.state, cd.cdName, cd.dirFile, "", ""};
  ReparseDirHeader(door);
  // Cleared first, so that an on-line CD does not inherit request mode from an off-line one.
  app.requestMode = 0;
  if (cd.state != "DL" && requestsAllowed) {
    app.requestMode = 1;
    app.cd.state = "DL";
  }
}

// Shows the page of one CD; false when the caller leaves ("M").
bool ShowPage(Door& door, const LibraryList& cd, bool requestsAllowed) {
  DoorState& app = App(door);
  for (;;) {
    // Repeated on each round, because request mode is cleared below once the commands return.
    UseCd(door, cd, requestsAllowed);
    int row = 2, column = 15;
    PrintAt(door,
            "@X4F<CD " + ThreeDigits(cd.cdNumber) + ">@X4A " +
                FixedWidth(cd.cdName, 16) + " ",
            row, column, 10, 4);
    DrawFilePage(door);
    PageCommands(door);
    app.pageBack = 0;
    app.requestMode = 0;
    if (door.fw.lastAnswer == "M") return false;
    if (door.fw.lastAnswer != "G") return true;
    ShowSearchScreen(door);
    door.fw.lastAnswer.clear();
  }
}

// A relative result is taken from the home directory; a failed or empty one is returned unchanged.
std::string CdListHostPath(Door& door) {
  const HostPath p = ResolveDosPath(door.host, App(door).cdListFile);
  if (!p.ok || p.path.empty() || p.path[0] == '/') return p.path;
  return door.host.homeDir + "/" + p.path;
}

}  // namespace

bool SearchEveryCdOn(const Door& door) {
  return UpperCase(TrimText(HostSetting(door.host, "SEARCHALL"))) == "YES";
}

void SearchEveryCd(Door& door, const std::string& text) {
  DoorState& app = App(door);
  if (text.empty()) return;
  const SavedCd saved{app.selectedCd, app.cd, app.cdKind, app.cdListDir,
                      app.cdFingerprint};

  LibraryCatalogue catalogue = ReadLibraryCatalogue(
      door.host, CdListHostPath(door), app.settings.cdCount);
  for (const std::string& problem : catalogue.problems)
    WriteErrorLog(
        door, LogPrefix(door, '!') + ": Search of every CD: " + problem + ".");
  std::vector<LibraryList> lists;
  std::optional<int> lastCd;
  bool lastBlacklisted = false;
  for (const LibraryList& l : catalogue.lists) {
    // The blacklist is consulted once per run of lists with the same CD number, and the answer
    // holds for the rest of that run.
    if (!lastCd || *lastCd != l.cdNumber) {
      lastCd = l.cdNumber;
      lastBlacklisted = OnBlacklist(door, l.dirFile);
    }
    if (!lastBlacklisted) lists.push_back(l);
  }

  // Requests as the off-line entry allows them: the level, then, before
  // the first off-line page, the entry's questions (files waiting, an old
  // request pending), asked once a search.
  app.pendingRequestFile = app.callerCode + ".OLR";
  const bool levelAllows =
      door.caller.securityLevel >= app.settings.requestLevel;
  bool requestsDecided = false;
  bool requestsAllowed = false;

  LibraryIndex index;
  std::string error;
  LibraryIndex* usable = &index;
  if (IndexedText(text) &&
      !OpenLibraryIndex(index, door.host.homeDir + "/" + kLibraryIndexFile,
                        false, &error)) {
    WriteErrorLog(
        door, LogPrefix(door, '!') + ": " + error + ", the lists are scanned.");
    // A null index makes the search scan the lists instead.
    usable = nullptr;
  }
  LibrarySearch search;
  StartLibrarySearch(search, door.host, lists, usable, text);

  int found = 0;
  // One below 'A': the code is raised before use, so the third match of a page gets 'C'.
  int letterCode = 64;
  // Indexes search.lists, the filtered lists, not the catalogue; the first match of a page sets
  // it.
  size_t pageList = 0;
  bool left = false;
  bool lastWasResult = false;
  auto showPage = [&]() {
    // The buffer still holds the previous page, so the slots after the last match are blanked.
    for (int k = found + 1; k <= kPageEntries; ++k)
      app.page[static_cast<size_t>(k - 1)] = BlankPageEntry();
    app.searchResults = 1;
    if (levelAllows && !requestsDecided &&
        search.lists[pageList].state != "DL") {
      requestsDecided = true;
      bool asked = false;
      requestsAllowed = StartRequestsFromSearch(door, asked);
      if (asked) ShowSearchScreen(door);
    }
    left = !ShowPage(door, search.lists[pageList], requestsAllowed);
    found = 0;
    letterCode = 64;
  };
  LibraryHit hit;
  while (!left && NextLibraryHit(search, hit)) {
    // The hit in hand belongs to the next CD: the old page is shown first, then this hit opens a
    // new one.
    if (found > 0 &&
        search.lists[hit.list].cdNumber != search.lists[pageList].cdNumber)
      showPage();
    if (left) break;
    if (found == 0) pageList = hit.list;
    ++found;
    ++letterCode;
    PageEntry entry = PageEntryFromLine(hit.line);
    entry.letter = std::string(1, static_cast<char>(letterCode));
    entry.dirPath = search.lists[hit.list].dirPath;
    // 32 characters of description, two blanks and 12 of directory make 46.
    entry.description =
        FixedWidth(entry.description, kShownDescription) + "  " +
        FixedWidth(search.lists[hit.list].dirPath, kShownDirectory);
    app.page[static_cast<size_t>(found - 1)] = entry;
    lastWasResult = true;
    if (found == kPageEntries) {
      showPage();
      // If the last match exactly fills a page, nothing is pending at the end and the "No More"
      // message appears.
      lastWasResult = false;
    }
  }
  for (const std::string& note : search.notes)
    WriteErrorLog(door, LogPrefix(door, '!') + ": " + note + ".");
  if (!left && found > 0) {
    ShowMessage(door, "@X02<End of Search>@X04", 0, 19, 64);
    showPage();
  } else if (!left && !lastWasResult) {
    ShowMessage(door,
                "Sorry, seems to be No or No More @X02" + text + "@X04 here...",
                3, 21, 2);
  }
  app.searchResults = 0;
  app.requestMode = 0;
  app.selectedCd = saved.selectedCd;
  app.cd = saved.cd;
  app.cdKind = saved.cdKind;
  app.cdListDir = saved.cdListDir;
  app.cdFingerprint = saved.cdFingerprint;
  // Runs after the restore, so that what it does to the selected CD is not overwritten.
  if (app.requestsMade == 1) EndRequestPass(door);
  ChangeToHomeDirectory(door);
}

}  // namespace keld
