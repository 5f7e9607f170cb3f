/*
 * Keeps an SQLite full-text index of the lines of library lists and searches the lists through it,
 * scanning the text of those the index cannot answer for. A list's lines go in under a fresh
 * number, and a row's id packs that number with the line's byte offset, so a row leads back to its
 * line in the list file. Replaced lines stay behind as dead rows until a rebuild. OpenLibraryIndex
 * must succeed before the index is used; StartLibrarySearch then opens one read transaction, and
 * NextLibraryHit draws hits from it until they run out.
 */
#include "common/listindex/library_index.h"

// SQLite is the index's store; only this module talks to it.
#include <sqlite3.h>

#include <map>
#include <utility>

#include "common/listindex/list_lines.h"

namespace keld {

namespace {

// Must equal the number kSchema stores under 'version', or a freshly made index would be refused
// on opening.
constexpr int kSchemaVersion = 1;
constexpr int kWriterWaitMs = 10 * 60 * 1000;
// A rowid is the list's number shifted up by 32 bits, with the line's byte offset below it. List
// 3, offset 10 gives 3 * 4294967296 + 10 = 12884901898. Ordering by rowid therefore orders by list
// number, then by place in the list.
constexpr int64_t kOffsetBits = 32;
constexpr int64_t kOffsetMask = (int64_t{1} << kOffsetBits) - 1;

// Running this on an existing index keeps its contents: the tables are made if absent, and OR
// IGNORE leaves the stored version and counters alone. 'next' is the number the next written list
// gets, 'dead' counts lines whose list entry was replaced or forgotten.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER);"
    "CREATE TABLE IF NOT EXISTS list(path TEXT PRIMARY KEY, id INTEGER,"
    " device INTEGER, inode INTEGER, size INTEGER, seconds INTEGER,"
    " nanoseconds INTEGER, lines INTEGER);"
    // The lines themselves stay in the lists: no content, no positions
    // (a text's trigrams are looked for each on its own and the line
    // read back decides), no column sizes.
    "CREATE VIRTUAL TABLE IF NOT EXISTS line USING fts5(key, content='',"
    " detail=none, columnsize=0, tokenize='trigram case_sensitive 1');"
    "INSERT OR IGNORE INTO meta VALUES('version', 1);"
    "INSERT OR IGNORE INTO meta VALUES('next', 1);"
    "INSERT OR IGNORE INTO meta VALUES('dead', 0);";

// The handle is null when SQLite could not even allocate a connection, so there is nothing to ask
// for a message.
std::string Message(sqlite3* db, const std::string& what) {
  return what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

// Runs one or more statements and stops at the first that fails. The message starts with the first
// 40 characters of the whole SQL string, which need not be the statement that failed. `error` may
// be null.
bool Exec(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
    return true;
  if (error)
    *error = std::string(sql).substr(0, 40) + ": " +
             (message ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return false;
}

// A prepared statement, finalized when it goes.
struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(sqlite3* db, const char* sql) {
    // A failed prepare leaves s null, which operator bool reports and sqlite3_finalize accepts as
    // a no-op.
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
  }
  ~Statement() { sqlite3_finalize(s); }
  explicit operator bool() const { return s != nullptr; }
};

// `ok` tells a stored 0 from a failure: a missing key and an SQL error both give 0 with ok false.
int64_t MetaValue(sqlite3* db, const char* key, bool& ok) {
  Statement q(db, "SELECT value FROM meta WHERE key = ?");
  ok = false;
  if (!q) return 0;
  sqlite3_bind_text(q.s, 1, key, -1, SQLITE_STATIC);
  if (sqlite3_step(q.s) != SQLITE_ROW) return 0;
  ok = true;
  return sqlite3_column_int64(q.s, 0);
}

// The key must exist already. An UPDATE that matches no row still ends in SQLITE_DONE, so the
// callers here read the value with MetaValue first.
bool SetMeta(sqlite3* db, const char* key, int64_t value) {
  Statement q(db, "UPDATE meta SET value = ? WHERE key = ?");
  if (!q) return false;
  sqlite3_bind_int64(q.s, 1, value);
  sqlite3_bind_text(q.s, 2, key, -1, SQLITE_STATIC);
  return sqlite3_step(q.s) == SQLITE_DONE;
}

struct IndexedList {
  int64_t id = -1;
  FileIdentity identity;
  int64_t lines = 0;
};

// Adds the stored entries to `lists`, keyed by host path. On failure the map may hold a part of
// them, so callers drop it.
bool ReadIndexedLists(sqlite3* db, std::map<std::string, IndexedList>& lists,
                      std::string* error) {
  Statement q(db,
              "SELECT path, id, device, inode, size, seconds, nanoseconds,"
              " lines FROM list");
  if (!q) {
    if (error) *error = Message(db, "reading the index's lists");
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
    IndexedList l;
    l.id = sqlite3_column_int64(q.s, 1);
    // WriteList refuses a list whose identity is unknown, so a stored one was known when written.
    l.identity.known = true;
    // SQLite integers are signed; device and inode numbers go in and come back by the same cast,
    // so values above the signed range survive the round trip.
    l.identity.device = static_cast<uint64_t>(sqlite3_column_int64(q.s, 2));
    l.identity.inode = static_cast<uint64_t>(sqlite3_column_int64(q.s, 3));
    l.identity.size = sqlite3_column_int64(q.s, 4);
    l.identity.stamp.seconds = sqlite3_column_int64(q.s, 5);
    l.identity.stamp.nanoseconds = sqlite3_column_int64(q.s, 6);
    l.lines = sqlite3_column_int64(q.s, 7);
    lists[reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0))] = l;
  }
  if (rc != SQLITE_DONE) {
    if (error) *error = Message(db, "reading the index's lists");
    return false;
  }
  return true;
}

// A list inside an image has no host file of its own whose identity could show that it changed, so
// it is left to scanning.
bool Indexable(const LibraryList& list) {
  return !list.inImage && !list.hostPath.empty();
}

// Writes one list's lines under a new number inside the open transaction.
// False with `unreadable` set when the list cannot be read (or is too big
// for its offsets): nothing is written then.
bool WriteList(sqlite3* db, const HostSettings& settings,
               const LibraryList& list, const IndexUpdateOptions& options,
               IndexUpdateResult& result, bool& unreadable,
               std::string* error) {
  unreadable = false;
  std::string text;
  FileIdentity identity;
  // The identity comes from the same call as the text, so the entry describes what was indexed and
  // not an earlier look at the file. An offset has to fit in 32 bits, hence the limit of
  // 4294967295 bytes.
  if (!ReadLibraryList(settings, list, text, &identity) || !identity.known ||
      static_cast<int64_t>(text.size()) > kOffsetMask) {
    unreadable = true;
    return false;
  }
  bool ok = false;
  // Taking the number inside the write transaction keeps two writers from getting the same one; a
  // rollback gives it back.
  const int64_t id = MetaValue(db, "next", ok);
  if (!ok || !SetMeta(db, "next", id + 1)) {
    if (error) *error = Message(db, "numbering a list");
    return false;
  }
  {
    // An entry for this path means the list was indexed before. Its old rows cannot be deleted one
    // by one from a table without content, so their count is added to 'dead' while the entry still
    // holds it.
    Statement old(db, "SELECT lines FROM list WHERE path = ?");
    if (!old) {
      if (error) *error = Message(db, "reading a list's entry");
      return false;
    }
    sqlite3_bind_text(old.s, 1, list.hostPath.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(old.s) == SQLITE_ROW) {
      const int64_t dead = MetaValue(db, "dead", ok);
      if (!ok || !SetMeta(db, "dead", dead + sqlite3_column_int64(old.s, 0))) {
        if (error) *error = Message(db, "counting dead lines");
        return false;
      }
    }
  }
  Statement insert(db, "INSERT INTO line(rowid, key) VALUES(?, ?)");
  if (!insert) {
    if (error) *error = Message(db, "adding lines");
    return false;
  }
  const std::vector<ExaminedLine> lines = ExaminedLines(text);
  std::string key;
  for (const ExaminedLine& l : lines) {
    key = LineKey(std::string_view(text).substr(l.offset, l.length));
    // Rows go in with rising rowids, as long as ExaminedLines gives the lines in file order; the
    // search depends on the rowid itself and not on the order of insertion.
    sqlite3_bind_int64(insert.s, 1,
                       (id << kOffsetBits) | static_cast<int64_t>(l.offset));
    // SQLITE_STATIC makes no copy: `key` must stay unchanged until the step below is done, and the
    // next round binds it anew before stepping again.
    sqlite3_bind_text(insert.s, 2, key.data(), static_cast<int>(key.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(insert.s) != SQLITE_DONE) {
      if (error) *error = Message(db, "adding lines of " + list.hostPath);
      return false;
    }
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert.s);
  }
  // The path is the primary key, so this replaces the old entry and its number. From then on no
  // entry names the old rows, and a search passes over them.
  Statement entry(db,
                  "INSERT OR REPLACE INTO list VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  if (!entry) {
    if (error) *error = Message(db, "recording a list");
    return false;
  }
  sqlite3_bind_text(entry.s, 1, list.hostPath.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(entry.s, 2, id);
  sqlite3_bind_int64(entry.s, 3, static_cast<int64_t>(identity.device));
  sqlite3_bind_int64(entry.s, 4, static_cast<int64_t>(identity.inode));
  sqlite3_bind_int64(entry.s, 5, identity.size);
  sqlite3_bind_int64(entry.s, 6, identity.stamp.seconds);
  sqlite3_bind_int64(entry.s, 7, identity.stamp.nanoseconds);
  sqlite3_bind_int64(entry.s, 8, static_cast<int64_t>(lines.size()));
  if (sqlite3_step(entry.s) != SQLITE_DONE) {
    if (error) *error = Message(db, "recording " + list.hostPath);
    return false;
  }
  // Runs while the caller's transaction is still open, so nothing of this list is visible to other
  // connections yet.
  if (options.beforeCommit) options.beforeCommit(lines.size());
  ++result.listsIndexed;
  result.linesIndexed += static_cast<int64_t>(lines.size());
  return true;
}

// BEGIN IMMEDIATE: false with `busy` when another writer holds the index
// and we do not wait.
bool BeginWrite(sqlite3* db, const IndexUpdateOptions& options, bool& busy,
                std::string* error) {
  // The timeout stays set on the connection after this call, so it also governs later statements.
  // Zero makes a held lock show up at once as SQLITE_BUSY.
  sqlite3_busy_timeout(db, options.waitForWriter ? kWriterWaitMs : 0);
  busy = false;
  // IMMEDIATE takes the write lock at the start. A plain BEGIN would take it at the first write,
  // after the counters had been read, and could fail there.
  const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    busy = true;
    return false;
  }
  if (error) *error = Message(db, "starting to write the index");
  return false;
}

}  // namespace

LibraryIndex::~LibraryIndex() { CloseLibraryIndex(*this); }

void CloseLibraryIndex(LibraryIndex& index) {
  // The v2 close tolerates statements that are not yet finalized: the connection then lingers
  // until the last of them goes.
  if (index.db) sqlite3_close_v2(index.db);
  index.db = nullptr;
}

// Reopening an open index closes it first. On any failure the index is left closed, with db null,
// which StartLibrarySearch takes as having no index.
bool OpenLibraryIndex(LibraryIndex& index, const std::string& path, bool create,
                      std::string* error) {
  CloseLibraryIndex(index);
  index.path = path;
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
  // LibraryIndex at the same time.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_NOMUTEX;
  // SQLite usually hands back a handle even when opening fails; it carries the message and still
  // has to be closed.
  if (sqlite3_open_v2(path.c_str(), &index.db, flags, nullptr) != SQLITE_OK) {
    if (error) *error = Message(index.db, "library index " + path);
    CloseLibraryIndex(index);
    return false;
  }
  // A reader waits a little for the writer's switch to WAL at the very
  // start; after that readers never wait.
  sqlite3_busy_timeout(index.db, create ? kWriterWaitMs : 2000);
  std::string why;
  // WAL with NORMAL syncs: a commit survives a killed process; after a
  // power cut the index may lack its last lists, which the next search
  // indexes again.
  if (!Exec(index.db, "PRAGMA journal_mode=WAL", &why) ||
      !Exec(index.db, "PRAGMA synchronous=NORMAL", &why) ||
      (create && !Exec(index.db, kSchema, &why))) {
    if (error) *error = "library index " + path + ": " + why;
    CloseLibraryIndex(index);
    return false;
  }
  bool ok = false;
  // The schema never overwrites a stored version, so an index of another layout is caught here. So
  // is a file without the meta table, when `create` is false.
  const int64_t version = MetaValue(index.db, "version", ok);
  if (!ok || version != kSchemaVersion) {
    if (error)
      *error = "library index " + path + ": " +
               (ok ? "made by another version" : sqlite3_errmsg(index.db));
    CloseLibraryIndex(index);
    return false;
  }
  return true;
}

// Brings changed and new lists up to date, with a transaction for each, so lists already committed
// stay when a later one fails. Must not be called inside an open transaction. When another writer
// is busy it stops and returns true with result.busy set, since that is no error.
bool UpdateLibraryIndex(LibraryIndex& index, const HostSettings& settings,
                        const std::vector<LibraryList>& lists,
                        const IndexUpdateOptions& options,
                        IndexUpdateResult& result, std::string* error) {
  std::map<std::string, IndexedList> indexed;
  // Read once, before any write. Should another writer index a list in the meantime, it is indexed
  // again here and the other's lines are counted as dead.
  if (!ReadIndexedLists(index.db, indexed, error)) return false;
  std::map<std::string, bool> seen;
  for (LibraryList list : lists) {
    const FileIdentity now = ResolveListHost(settings, list);
    if (!Indexable(list) || !now.known) {
      ++result.listsUnreadable;
      continue;
    }
    // The same file may be named by several lists; its lines go in once.
    if (seen[list.hostPath]) continue;
    seen[list.hostPath] = true;
    auto it = indexed.find(list.hostPath);
    // An unchanged file is skipped without taking the write lock.
    if (it != indexed.end() && it->second.identity.SameAs(now)) continue;
    bool busy = false;
    if (!BeginWrite(index.db, options, busy, error)) {
      result.busy = busy;
      return busy;
    }
    bool unreadable = false;
    if (!WriteList(index.db, settings, list, options, result, unreadable,
                   error)) {
      // Also gives back the list's number and the dead count; an unreadable list is then passed
      // over and its old entry, if any, stays.
      Exec(index.db, "ROLLBACK", nullptr);
      if (!unreadable) return false;
      ++result.listsUnreadable;
      continue;
    }
    if (!Exec(index.db, "COMMIT", error)) {
      Exec(index.db, "ROLLBACK", nullptr);
      return false;
    }
  }
  return true;
}

// Writes the whole index anew in one transaction, so other connections see the old index until the
// commit and a failure before it leaves the old one in place. Numbers restart at 1 in the order of
// `lists`, which lets a search in that order run as a single query.
bool RebuildLibraryIndex(LibraryIndex& index, const HostSettings& settings,
                         const std::vector<LibraryList>& lists,
                         const IndexUpdateOptions& options,
                         IndexUpdateResult& result, std::string* error) {
  bool busy = false;
  if (!BeginWrite(index.db, options, busy, error)) {
    result.busy = busy;
    return busy;
  }
  // 'delete-all' is the FTS5 command that empties a table without content. The list entries go
  // with it, so WriteList finds no old entry and 'dead' stays 0.
  if (!Exec(index.db,
            "INSERT INTO line(line) VALUES('delete-all'); DELETE FROM list;"
            "UPDATE meta SET value = 1 WHERE key = 'next';"
            "UPDATE meta SET value = 0 WHERE key = 'dead';",
            error)) {
    Exec(index.db, "ROLLBACK", nullptr);
    return false;
  }
  std::map<std::string, bool> seen;
  for (LibraryList list : lists) {
    if (!Indexable(list) || !ResolveListHost(settings, list).known) {
      ++result.listsUnreadable;
      continue;
    }
    if (seen[list.hostPath]) continue;
    seen[list.hostPath] = true;
    bool unreadable = false;
    if (!WriteList(index.db, settings, list, options, result, unreadable,
                   error)) {
      if (!unreadable) {
        Exec(index.db, "ROLLBACK", nullptr);
        return false;
      }
      // No rollback here: an unreadable list wrote nothing, and the lists before it share this
      // transaction.
      ++result.listsUnreadable;
    }
  }
  if (!Exec(index.db, "COMMIT", error)) {
    Exec(index.db, "ROLLBACK", nullptr);
    return false;
  }
  // Merges the index's pieces into one to make queries quicker. It runs after the commit, so a
  // failure here returns false although the rebuilt index is already in place.
  return Exec(index.db, "INSERT INTO line(line) VALUES('optimize')", error);
}

// Measures what a rebuild would gain: dead lines against live ones, and whether the numbers rise
// in the order of `lists`. Numbers 2, 5, 4 are out of order, as 4 follows 5. Lists that are not
// indexed, and repeats, are passed over.
bool ReadIndexShape(LibraryIndex& index, const std::vector<LibraryList>& lists,
                    IndexShape& shape, std::string* error) {
  std::map<std::string, IndexedList> indexed;
  if (!ReadIndexedLists(index.db, indexed, error)) return false;
  bool ok = false;
  shape.deadLines = MetaValue(index.db, "dead", ok);
  shape.liveLines = 0;
  for (const auto& [path, l] : indexed) shape.liveLines += l.lines;
  shape.inListOrder = true;
  int64_t last = 0;
  std::map<std::string, bool> seen;
  for (const LibraryList& list : lists) {
    auto it = indexed.find(list.hostPath);
    if (it == indexed.end() || seen[list.hostPath]) continue;
    seen[list.hostPath] = true;
    if (it->second.id <= last) shape.inListOrder = false;
    last = it->second.id;
  }
  return true;
}

// Removes the entries of lists not named in `lists`, matching by host path, so the paths must be
// filled in already. The rows themselves stay and are counted as dead.
bool ForgetOtherLists(LibraryIndex& index,
                      const std::vector<LibraryList>& lists,
                      std::string* error) {
  std::map<std::string, IndexedList> indexed;
  if (!ReadIndexedLists(index.db, indexed, error)) return false;
  for (const LibraryList& list : lists) indexed.erase(list.hostPath);
  // With nothing to forget, the write lock is not asked for.
  if (indexed.empty()) return true;
  IndexUpdateOptions wait;
  wait.waitForWriter = true;
  bool busy = false;
  if (!BeginWrite(index.db, wait, busy, error)) return false;
  int64_t dead = 0;
  for (const auto& [path, l] : indexed) {
    Statement q(index.db, "DELETE FROM list WHERE path = ?");
    if (!q) break;
    sqlite3_bind_text(q.s, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(q.s) != SQLITE_DONE) break;
    dead += l.lines;
  }
  bool ok = false;
  const int64_t before = MetaValue(index.db, "dead", ok);
  if (!ok || !SetMeta(index.db, "dead", before + dead) ||
      !Exec(index.db, "COMMIT", error)) {
    // COMMIT may have left its own message; it is kept.
    if (error && error->empty()) *error = Message(index.db, "forgetting lists");
    Exec(index.db, "ROLLBACK", nullptr);
    return false;
  }
  return true;
}

// ---- The search ------------------------------------------------------

namespace {

void EndRows(LibrarySearch& s) {
  if (s.rows) sqlite3_finalize(s.rows);
  s.rows = nullptr;
  s.rowReady = false;
}

// Ends the search's snapshot of the index.
void EndRead(LibrarySearch& s) {
  // The rows are finalized first, because an unfinished SELECT would keep the snapshot open past
  // the COMMIT. Autocommit being off shows that a transaction is open.
  EndRows(s);
  if (s.index && s.index->db && !sqlite3_get_autocommit(s.index->db))
    Exec(s.index->db, "COMMIT", nullptr);
}

// Every list from the current one on is scanned from here: the index
// failed on the way.
void GiveUpIndex(LibrarySearch& s, const std::string& why) {
  // Lists before the current one are finished and keep their numbers. doneUpTo is kept too, so
  // that lines the index already gave out are not reported twice.
  s.notes.push_back(why);
  EndRows(s);
  for (size_t p = s.position; p < s.ids.size(); ++p) s.ids[p] = -1;
  s.scanned.clear();
  s.nextScanned = 0;
  s.loaded = false;
}

// Moves to the next row. An error goes through GiveUpIndex, which sets the ids to -1, so callers
// must look at the current list's id again afterwards.
void StepRow(LibrarySearch& s) {
  const int rc = sqlite3_step(s.rows);
  if (rc == SQLITE_ROW) {
    s.rowReady = true;
    s.row = sqlite3_column_int64(s.rows, 0);
    return;
  }
  s.rowReady = false;
  if (rc != SQLITE_DONE)
    GiveUpIndex(s, Message(s.index->db, "library index " + s.index->path));
}

// The query of the run that starts at the current list.
void StartRows(LibrarySearch& s) {
  EndRows(s);
  s.rowsFrom = s.position;
  std::string match;
  // With detail=none FTS5 cannot match a phrase of several trigrams, so the pieces are asked for
  // one by one. In pieces of three, "door" becomes "doo" AND "oor". The line "floor doom" holds
  // both without holding "door", which is why NextLibraryHit checks the line itself.
  for (size_t i = 0; i + kShortestIndexedText <= s.text.size(); ++i) {
    if (!match.empty()) match += " AND ";
    match += "\"" + s.text.substr(i, kShortestIndexedText) + "\"";
  }
  if (sqlite3_prepare_v2(s.index->db,
                         "SELECT rowid FROM line WHERE line MATCH ?1 AND "
                         "rowid >= ?2 AND rowid <= ?3 ORDER BY rowid",
                         -1, &s.rows, nullptr) != SQLITE_OK) {
    s.rows = nullptr;
    GiveUpIndex(s, Message(s.index->db, "library index " + s.index->path));
    return;
  }
  sqlite3_bind_text(s.rows, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  // The range runs from offset 0 of the run's first list to the highest possible offset of its
  // last.
  sqlite3_bind_int64(s.rows, 2, s.ids[s.position] << kOffsetBits);
  sqlite3_bind_int64(s.rows, 3,
                     (s.runLast[s.position] << kOffsetBits) | kOffsetMask);
  StepRow(s);
}

bool LoadList(LibrarySearch& s) {
  if (s.loaded) return true;
  // Set before reading, so a list that cannot be read is noted once and not tried again for each
  // of its rows. Its data stays empty, and LineAt then gives an empty line.
  s.loaded = true;
  if (!ReadLibraryList(*s.settings, s.lists[s.position], s.data)) {
    s.data.clear();
    s.notes.push_back("list " + s.lists[s.position].listDos +
                      " cannot be read");
    return false;
  }
  return true;
}

void NextList(LibrarySearch& s) {
  ++s.position;
  s.loaded = false;
  s.data.clear();
  s.scanned.clear();
  s.nextScanned = 0;
  s.doneUpTo = -1;
}

// The line without its line end; empty when the offset lies past the data, as when the file has
// shrunk since it was indexed.
std::string_view LineAt(const std::string& data, size_t offset) {
  if (offset >= data.size()) return {};
  size_t e = offset;
  while (e < data.size() && data[e] != '\r' && data[e] != '\n') ++e;
  return std::string_view(data).substr(offset, e - offset);
}

}  // namespace

// Tells whether the index can answer for a text. One shorter than a trigram piece has nothing to
// look up, and a quote would end the quoted terms StartRows builds. Other texts are searched by
// scanning.
bool IndexedText(const std::string& text) {
  if (text.size() < kShortestIndexedText) return false;
  for (const char c : text)
    if (c < 32 || c > 126 || c == '"') return false;
  return true;
}

// Ends the snapshot of a search dropped halfway. This reads s.index, so the LibraryIndex object
// must outlive the search.
LibrarySearch::~LibrarySearch() { EndRead(*this); }

// Decides for each list whether the index answers (its number in ids) or the list is scanned (-1).
// The settings are kept by pointer and must outlive the search.
void StartLibrarySearch(LibrarySearch& search, const HostSettings& settings,
                        std::vector<LibraryList> lists, LibraryIndex* index,
                        const std::string& text) {
  // Comes before search.index is replaced, as the old snapshot belongs to the old index.
  EndRead(search);
  search.settings = &settings;
  search.lists = std::move(lists);
  search.text = text;
  search.index = index && index->db ? index : nullptr;
  search.ids.assign(search.lists.size(), -1);
  search.runLast.assign(search.lists.size(), -1);
  search.position = 0;
  search.loaded = false;
  search.data.clear();
  search.scanned.clear();
  search.nextScanned = 0;
  search.doneUpTo = -1;
  search.rowsFrom = search.lists.size();
  search.notes.clear();
  if (!search.index || !IndexedText(text)) return;

  sqlite3* db = search.index->db;
  std::string why;
  // Each list's file looked at once.
  std::vector<FileIdentity> now(search.lists.size());
  for (size_t p = 0; p < search.lists.size(); ++p)
    now[p] = ResolveListHost(settings, search.lists[p]);
  // One snapshot for the whole search: the lists' numbers and the rows.
  std::map<std::string, IndexedList> indexed;
  // A plain BEGIN takes its snapshot at the first read, which is the reading of the lists. The row
  // queries later run in the same transaction, so they match the numbers found here whatever other
  // writers commit.
  auto readSnapshot = [&]() {
    indexed.clear();
    if (Exec(db, "BEGIN", &why) && ReadIndexedLists(db, indexed, &why))
      return true;
    search.notes.push_back(why);
    Exec(db, "ROLLBACK", nullptr);
    search.index = nullptr;
    return false;
  };
  if (!readSnapshot()) return;
  // Lists that changed are indexed first, when no other writer is at it.
  std::vector<LibraryList> stale;
  for (size_t p = 0; p < search.lists.size(); ++p) {
    if (!now[p].known) continue;
    auto it = indexed.find(search.lists[p].hostPath);
    if (it == indexed.end() || !it->second.identity.SameAs(now[p]))
      stale.push_back(search.lists[p]);
  }
  if (!stale.empty()) {
    // UpdateLibraryIndex begins transactions of its own, and SQLite does not nest them. The
    // snapshot is taken afresh afterwards, to see the new numbers.
    Exec(db, "COMMIT", nullptr);
    IndexUpdateResult updated;
    if (!UpdateLibraryIndex(*search.index, settings, stale, {}, updated,
                            &why)) {
      search.notes.push_back(why);
      if (sqlite3_errcode(db) == SQLITE_CORRUPT ||
          sqlite3_errcode(db) == SQLITE_NOTADB) {
        search.index = nullptr;
        return;
      }
    }
    if (updated.busy)
      search.notes.push_back("library index " + search.index->path +
                             " busy: changed lists scanned");
    if (!readSnapshot()) return;
  }
  size_t runStart = search.lists.size();
  int64_t last = 0;
  for (size_t p = 0; p < search.lists.size(); ++p) {
    if (!now[p].known) continue;
    auto it = indexed.find(search.lists[p].hostPath);
    // A list that is still stale keeps -1 and is scanned, so old offsets are not applied to a
    // changed file.
    if (it == indexed.end() || !it->second.identity.SameAs(now[p])) continue;
    const int64_t id = it->second.id;
    search.ids[p] = id;
    // A run is a stretch of lists with rising numbers, which one query in rowid order can serve.
    // Numbers 4, 7, 5, 9 make two runs, and runLast becomes 7, -1, 9, -1. A list named twice has
    // an equal number and so starts a new run; scanned lists in between do not break one.
    if (runStart == search.lists.size() || id <= last) runStart = p;
    search.runLast[runStart] = id;
    last = id;
  }
}

// Gives the next matching line, in the order of the lists and by offset within one. False means
// the end, and the snapshot is then closed.
bool NextLibraryHit(LibrarySearch& s, LibraryHit& hit) {
  while (s.position < s.lists.size()) {
    if (s.ids[s.position] < 0) {
      // Scanned: every match of the list, after those the index gave out
      // before it failed.
      if (!s.loaded) {
        LoadList(s);
        for (const ExaminedLine& l : MatchingLines(s.data, s.text))
          if (static_cast<int64_t>(l.offset) > s.doneUpTo)
            s.scanned.push_back(l.offset);
      }
      if (s.nextScanned < s.scanned.size()) {
        hit.list = s.position;
        hit.line = std::string(LineAt(s.data, s.scanned[s.nextScanned++]));
        return true;
      }
      NextList(s);
      continue;
    }
    // runLast is set just where a run starts, and rowsFrom shows whether its query is already
    // going; without that check each call would start the query over.
    if (s.runLast[s.position] >= 0 && s.rowsFrom != s.position) StartRows(s);
    if (s.ids[s.position] < 0) continue;  // the index failed just now
    const int64_t id = s.ids[s.position];
    while (s.rowReady && (s.row >> kOffsetBits) < id) StepRow(s);
    if (s.ids[s.position] < 0) continue;
    // Rows below this number, passed over above, are dead or belong to lists outside the search. A
    // higher number means this list has no rows left; the row is kept for a later list of the run.
    if (!s.rowReady || (s.row >> kOffsetBits) != id) {
      NextList(s);
      continue;
    }
    const size_t offset = static_cast<size_t>(s.row & kOffsetMask);
    StepRow(s);
    if (!LoadList(s)) continue;
    s.doneUpTo = static_cast<int64_t>(offset);
    const std::string_view line = LineAt(s.data, offset);
    if (!LineHolds(line, s.text)) continue;
    hit.list = s.position;
    hit.line = std::string(line);
    return true;
  }
  EndRead(s);
  return false;
}

}  // namespace keld
