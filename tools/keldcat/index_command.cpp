/*
 * Brings the library index into line with the CD list in one pass. The CD count from KELD.CFG
 * bounds the catalogue; lists outside it are forgotten, changed ones are indexed, and the shape of
 * what results decides whether a rebuild follows. Catalogue problems are printed and do not stop
 * the run, while a failed index step ends it with 1.
 */
#include "tools/keldcat/index_command.h"

#include <ostream>
#include <vector>

#include "common/host/files.h"
#include "common/listindex/library_index.h"
#include "common/listindex/library_walk.h"
#include "common/text/text.h"

namespace keld {

namespace {

// KELD.CFG line 3: the number of CDs of CDLIST.CFG, its first two
// characters as the door reads them.
bool ReadCdCount(const std::string& homeDir, int& count, std::string& error) {
  std::string data;
  if (!ReadWholeFile(homeDir + "/KELD.CFG", data)) {
    error = "KELD.CFG cannot be read in " + homeDir;
    return false;
  }
  ItemReader reader(data);
  std::string line;
  for (int n = 1; n <= 3; ++n)
    if (!reader.NextLine(line)) {
      error = "KELD.CFG has fewer than 3 lines";
      return false;
    }
  // An empty line passes here too: substr at position 0 is valid on empty text and gives an empty
  // number text.
  count = static_cast<int>(NumericValue(line.substr(0, 2)));
  return true;
}

void Report(std::ostream& out, const char* what,
            const IndexUpdateResult& result) {
  out << "keldcat: " << what << " " << result.listsIndexed << " lists ("
      << result.linesIndexed << " lines)";
  if (result.listsUnreadable)
    out << ", " << result.listsUnreadable
        << " left to the searches' scan (not there, or in an image)";
  out << "\n";
}

}  // namespace

int IndexLibrary(const HostSettings& settings, std::ostream& out,
                 std::ostream& err) {
  std::string error;
  int cdCount = 0;
  if (!ReadCdCount(settings.homeDir, cdCount, error)) {
    err << "keldcat: " << error << "\n";
    return 1;
  }
  const LibraryCatalogue catalogue =
      ReadLibraryCatalogue(settings, settings.homeDir + "/CDLIST.CFG", cdCount);
  for (const std::string& p : catalogue.problems)
    err << "keldcat: " << p << "\n";

  const std::string path = settings.homeDir + "/" + kLibraryIndexFile;
  LibraryIndex index;
  if (!OpenLibraryIndex(index, path, true, &error)) {
    err << "keldcat: " << error << "; making a new one\n";
    // The empty suffix is the index itself. SQLite's "-wal" and "-shm" companions must go with it,
    // or an old log could be taken for the new database's own.
    for (const char* end : {"", "-wal", "-shm"}) DeleteHostFile(path + end);
    if (!OpenLibraryIndex(index, path, true, &error)) {
      err << "keldcat: " << error << "\n";
      return 1;
    }
  }
  IndexUpdateOptions options;
  options.waitForWriter = true;
  IndexUpdateResult result;
  // The update runs only when forgetting succeeded, so `error` belongs to the step that failed.
  if (!ForgetOtherLists(index, catalogue.lists, &error) ||
      !UpdateLibraryIndex(index, settings, catalogue.lists, options, result,
                          &error)) {
    err << "keldcat: " << error << "\n";
    return 1;
  }
  Report(out, "indexed", result);
  IndexShape shape;
  if (!ReadIndexShape(index, catalogue.lists, shape, &error)) {
    err << "keldcat: " << error << "\n";
    return 1;
  }
  // Whole-number division: 10 live lines give a limit of 2, so 3 dead lines rebuild; below 4 live
  // lines a single dead one does.
  if (shape.deadLines > shape.liveLines / 4 || !shape.inListOrder) {
    IndexUpdateResult rebuilt;
    if (!RebuildLibraryIndex(index, settings, catalogue.lists, options, rebuilt,
                             &error)) {
      err << "keldcat: " << error << "\n";
      return 1;
    }
    Report(out, "rebuilt the index:", rebuilt);
  }
  return 0;
}

}  // namespace keld
