#include "server/serve_journal.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/host/process.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/processing.h"

namespace keld {

namespace {

constexpr char kTemporaryPrefix[] = ".kelserv-copy.";
// How much of KELSERV.LOG's end is looked at for a line a stopped run may
// have written last.
constexpr long kLogTail = 65536;

std::string JournalPath(const std::string& homeDir) {
  return HomeFile(homeDir, kServeJournal);
}

bool SameEntry(const ServeEntry& a, const ServeEntry& b) {
  return a.requestList == b.requestList && a.fingerprint == b.fingerprint &&
         EqualsNoCase(a.pathRest, b.pathRest) &&
         EqualsNoCase(a.destination, b.destination);
}

// True when KELSERV.LOG ends with the line in its last kLogTail bytes.
bool LogHasLine(const std::string& homeDir, const std::string& line) {
  const std::string path = HomeFile(homeDir, "KELSERV.LOG");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string tail;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    const long from = size > kLogTail ? size - kLogTail : 0;
    std::fseek(f, from, SEEK_SET);
    tail.resize(static_cast<size_t>(size - from));
    tail.resize(std::fread(tail.data(), 1, tail.size(), f));
  }
  std::fclose(f);
  for (const std::string& l : SplitLines(tail))
    if (l == line) return true;
  return false;
}

bool ListedFor(const std::string& homeDir, const ServeEntry& e) {
  std::vector<std::string> waiting;
  ReadWaitingList(HomeFile(homeDir, WaitingListName(e.code)), waiting);
  for (const std::string& listed : waiting)
    if (EqualsNoCase(listed, e.destination)) return true;
  return false;
}

std::string DeliveredPath(const std::string& homeDir, const ServeEntry& e) {
  return HomeFile(homeDir, e.code) + "/" + BareFileName(e.destination);
}

// Takes the entry's request line off its caller's list (and his
// USEROFRL.DAT line with the last one).
void TakeRequestLineOff(const std::string& homeDir, const ServeEntry& e) {
  const std::string list = FindSharedFile(homeDir, e.requestList, ".OLR");
  // Gone: the stopped run served its last line and deleted it, and its
  // record was to go with it.
  if (list.empty()) {
    RemoveRequestRecordsHeld(homeDir, e.requestList);
    return;
  }
  uint32_t bits = 0;
  FingerprintPattern(e.fingerprint, bits);
  const int left =
      RemoveRequestLines(list, [&](const RequestedFileRecord& line) {
        uint32_t b = 0;
        return FingerprintPattern(line.fingerprint, b) && b == bits &&
               EqualsNoCase(Mid(TrimText(line.path), 4), e.pathRest);
      });
  if (left == 0) RemoveRequestRecordsHeld(homeDir, e.requestList);
}

// True for the temporary a rewrite (ReplaceFile: NAME + ".tmp-" + pid)
// of a process that is gone left behind.
bool LeftRewriteTemporary(const std::string& name) {
  const size_t at = name.rfind(".tmp-");
  if (at == std::string::npos || at + 5 >= name.size()) return false;
  const std::string digits = name.substr(at + 5);
  if (digits.find_first_not_of("0123456789") != std::string::npos ||
      digits.size() > 9)
    return false;
  return ProcessGone(std::stol(digits));
}

// Deletes the temporaries of copies a stopped run broke off, in every
// delivery directory of the home directory, and those of rewrites of the
// shared files that a stopped program left in the home directory.
void DeleteCopyTemporaries(const std::string& homeDir) {
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator(homeDir, ec)) {
    if (dir.is_regular_file(ec) && !dir.is_symlink(ec) &&
        LeftRewriteTemporary(dir.path().filename().string())) {
      DeleteHostFile(dir.path().string());
      continue;
    }
    if (!dir.is_directory(ec) || dir.is_symlink(ec)) continue;
    for (const auto& f : std::filesystem::directory_iterator(dir.path(), ec)) {
      const std::string name = f.path().filename().string();
      if (name.rfind(kTemporaryPrefix, 0) == 0 && f.is_regular_file(ec))
        DeleteHostFile(f.path().string());
    }
  }
}

}  // namespace

std::string ServeEntryLine(const ServeEntry& e) {
  std::string line;
  for (const std::string* f :
       {&e.requestList, &e.fingerprint, &e.pathRest, &e.destination, &e.code,
        &e.callerName, &e.date, &e.time, &e.fileCount, &e.byteTotal}) {
    if (!line.empty()) line += ',';
    line += CsvField(*f);
  }
  return line;
}

bool ParseServeEntry(const std::string& line, ServeEntry& e) {
  const std::vector<std::string> f = RecordFields(line);
  if (f.size() != 10) return false;
  e = ServeEntry{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]};
  uint32_t bits = 0;
  return !e.requestList.empty() && !e.code.empty() && !e.destination.empty() &&
         FingerprintPattern(e.fingerprint, bits);
}

bool NoteServe(const std::string& homeDir, const ServeEntry& entry) {
  return AppendLine(JournalPath(homeDir), ServeEntryLine(entry));
}

std::vector<ServeEntry> ReadServeJournal(const std::string& homeDir) {
  std::vector<ServeEntry> entries;
  std::vector<std::string> lines;
  if (!ReadSmallLineFile(JournalPath(homeDir), kRequestFileBytes, lines))
    return entries;
  for (const std::string& line : lines) {
    ServeEntry e;
    if (ParseServeEntry(line, e)) entries.push_back(e);
  }
  return entries;
}

bool ForgetServes(const std::string& homeDir,
                  const std::vector<ServeEntry>& done) {
  const std::string path = JournalPath(homeDir);
  std::vector<std::string> kept;
  for (const ServeEntry& e : ReadServeJournal(homeDir)) {
    bool forget = false;
    for (const ServeEntry& d : done) forget = forget || SameEntry(e, d);
    if (!forget) kept.push_back(ServeEntryLine(e));
  }
  if (kept.empty()) return !HostFileExists(path) || DeleteHostFile(path).ok;
  std::string data;
  for (const std::string& line : kept) data += line + "\r\n";
  return ReplaceFile(path, data);
}

HalfServed FinishHalfServed(Processing& p) {
  HalfServed out;
  const std::vector<ServeEntry> entries = ReadServeJournal(p.homeDir);
  for (const ServeEntry& e : entries) {
    // The copy was whole in its place before the entry was written.  Not
    // listed, and still there: the caller has never seen it, so it is
    // listed now.  Gone, listed or not: he has it (or had it).  Either
    // way the rest of the serving is done, never the copy again.
    const std::string copy = DeliveredPath(p.homeDir, e);
    if (!ListedFor(p.homeDir, e) && HostFileExists(copy))
      AppendWaitingPath(p.homeDir, e.code, e.destination);
    PutUserStats(p.homeDir, UserStatRecord{e.callerName, e.code, e.fileCount,
                                           e.byteTotal});
    const std::string logLine = ServerLogLine(e.date, e.time, e.destination);
    if (!LogHasLine(p.homeDir, logLine)) WriteServerLog(p.homeDir, logLine);
    TakeRequestLineOff(p.homeDir, e);
    ++out.finished;
  }
  DeleteCopyTemporaries(p.homeDir);
  if (!entries.empty() || HostFileExists(JournalPath(p.homeDir)))
    ForgetServes(p.homeDir, entries);
  return out;
}

std::string CopyTemporary(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + kTemporaryPrefix + name;
}

}  // namespace keld
