// The index of every file list of the library, shared by all nodes: an
// SQLite database in the home directory (LIBRARY.IDX) whose full-text
// table holds the trigrams of every examined line (list_lines.h), so a
// search of hundreds of CDs reads only the lines that can match.
//
// Each list is keyed by its host path and what its file is: device,
// inode, size and date stamp.  A list whose file changed is indexed anew
// under a new number, in a transaction of its own, at the first search
// that meets it (or by `keldcat --index`); its old lines stay behind as
// dead rows, which a rebuild clears.  A line's row number is the list's
// number times 2^32 plus the line's offset in the list, so rows come in
// list order and, within a list, in line order; the line itself is read
// from the list when it is shown, and checked against the text then, so
// the index only ever narrows down where to look.
//
// The database runs in WAL mode: a search reads a snapshot and never
// waits for a writer.  One writer at a time: a node that finds another
// writer at work does not wait and scans the lists it could not index;
// keldcat waits for its turn.  A writer killed in the middle leaves the
// index as its last committed list left it.
//
// Texts of fewer than three characters have no trigram: those searches,
// and every search without a usable index, scan the lists (the caller
// logs why).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/host/host_settings.h"
#include "common/listindex/library_walk.h"

struct sqlite3;
struct sqlite3_stmt;

namespace keld {

inline constexpr const char* kLibraryIndexFile = "LIBRARY.IDX";
inline constexpr size_t kShortestIndexedText = 3;

struct LibraryIndex {
  sqlite3* db = nullptr;
  std::string path;
  LibraryIndex() = default;
  LibraryIndex(const LibraryIndex&) = delete;
  LibraryIndex& operator=(const LibraryIndex&) = delete;
  ~LibraryIndex();
};

// Opens the index; `create` makes a missing one (keldcat), otherwise a
// missing file is an error.  False with a message naming the file when it
// is missing, no index or damaged.
bool OpenLibraryIndex(LibraryIndex& index, const std::string& path, bool create,
                      std::string* error);
void CloseLibraryIndex(LibraryIndex& index);

struct IndexUpdateOptions {
  // Wait for another writer to finish (keldcat); a node does not.
  bool waitForWriter = false;
  // Tests: called inside a list's transaction, its lines inserted, before
  // the commit.
  std::function<void(size_t lines)> beforeCommit;
};

struct IndexUpdateResult {
  int listsIndexed = 0;
  int64_t linesIndexed = 0;
  int listsUnreadable = 0;  // lists left out: not there, in an image
  bool busy = false;        // another writer held the index
};

// Indexes every list of `lists` whose file is not indexed as it is now.
// False with a message when the index fails (busy is no failure).
bool UpdateLibraryIndex(LibraryIndex& index, const HostSettings& settings,
                        const std::vector<LibraryList>& lists,
                        const IndexUpdateOptions& options,
                        IndexUpdateResult& result, std::string* error);

// The whole index made anew from `lists`, in their order, in one
// transaction, then merged into one segment: what keldcat does when dead
// rows have grown or the lists' order no longer follows the CD list.
bool RebuildLibraryIndex(LibraryIndex& index, const HostSettings& settings,
                         const std::vector<LibraryList>& lists,
                         const IndexUpdateOptions& options,
                         IndexUpdateResult& result, std::string* error);

// What keldcat looks at to decide on a rebuild.
struct IndexShape {
  int64_t liveLines = 0;
  int64_t deadLines = 0;
  bool inListOrder = true;  // the lists' numbers rise along `lists`
};
bool ReadIndexShape(LibraryIndex& index, const std::vector<LibraryList>& lists,
                    IndexShape& shape, std::string* error);

// Forgets the lists that are not among `lists` (their rows become dead).
bool ForgetOtherLists(LibraryIndex& index,
                      const std::vector<LibraryList>& lists,
                      std::string* error);

// One match: the list (a position in the search's lists) and the line.
struct LibraryHit {
  size_t list = 0;
  std::string line;
};

// A search of the lists in their order, one match at a time.
struct LibrarySearch {
  const HostSettings* settings = nullptr;
  std::vector<LibraryList> lists;
  std::string text;  // upper case
  LibraryIndex* index = nullptr;
  std::vector<int64_t> ids;      // per list: its number in the index, or -1
  std::vector<int64_t> runLast;  // per list that starts a run: its last id
  sqlite3_stmt* rows = nullptr;
  size_t rowsFrom = 0;  // the list whose run `rows` reads
  bool rowReady = false;
  int64_t row = 0;
  size_t position = 0;
  bool loaded = false;  // `data` is the list at `position`
  std::string data;
  std::vector<size_t> scanned;  // matching line offsets of a scanned list
  size_t nextScanned = 0;
  int64_t doneUpTo = -1;  // offsets up to here of the list were given out
  std::vector<std::string> notes;  // why lists were scanned (for the log)
  LibrarySearch() = default;
  LibrarySearch(const LibrarySearch&) = delete;
  LibrarySearch& operator=(const LibrarySearch&) = delete;
  ~LibrarySearch();
};

// Whether the index can answer a text: three characters or more, all of
// them printable ASCII (a caller's text always is; any other is scanned).
bool IndexedText(const std::string& text);

// Prepares the search of `text` (upper case) in `lists`: lists indexed as
// their files are now are read through the index, lists that changed are
// indexed first when the index can be written at once, every other list
// is scanned.  `index` may be null (no usable index).
void StartLibrarySearch(LibrarySearch& search, const HostSettings& settings,
                        std::vector<LibraryList> lists, LibraryIndex* index,
                        const std::string& text);

// The next match in list order; false after the last.
bool NextLibraryHit(LibrarySearch& search, LibraryHit& hit);

}  // namespace keld
