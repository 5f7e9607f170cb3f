// The records of the request files as text, their file names and the
// readers.  The conventions are those of requests.h.
#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/requests/requests.h"
#include "common/text/text.h"

namespace keld {

// ---- File names ----------------------------------------------------------

std::string RequestListName(std::string_view code) {
  return std::string(code) + ".OLR";
}

// RemoveWaitingRecords finds a caller's records by comparing their second field with this name, so
// a changed ending would stop matching records already written.
std::string WaitingListName(std::string_view code) {
  return std::string(code) + ".OK";
}

std::string WorkCopyName(std::string_view code) {
  return std::string(code) + ".OKT";
}

std::string CdWorkFileName(std::string_view fingerprint) {
  return std::string(fingerprint) + ".DAT";
}

// Cuts at the first dot, so "A.B.OK" gives "A". Without a dot, find returns npos and substr yields
// the whole name: "2E6D5" stays "2E6D5".
std::string CallerCodeOfFile(std::string_view name) {
  return std::string(name.substr(0, name.find('.')));
}

std::string HomeFile(const std::string& homeDir, std::string_view name) {
  return homeDir + "/" + std::string(name);
}

// A host path of the home directory ("/srv/keld") gives host paths below
// it, a DOS one DOS paths (JoinDosPath).
std::string DeliveryDirectoryText(std::string_view homeDos,
                                  std::string_view code) {
  return JoinDosPath(homeDos, code);
}

std::string DeliveredFileText(std::string_view homeDos, std::string_view code,
                              std::string_view fileName) {
  return JoinDosPath(DeliveryDirectoryText(homeDos, code), fileName);
}

// Accepts a listed path when its directory part and the caller's delivery directory resolve to the
// same host path. Comparing resolved paths rather than texts lets different spellings of one
// directory match. The host path is stored on success alone, and the caller may pass null for it.
bool DeliveredFileAllowed(const HostSettings& settings,
                          std::string_view homeDos, std::string_view code,
                          std::string_view listedPath, std::string* hostPath) {
  std::string listed = TrimText(listedPath);
  size_t cut = listed.find_last_of("\\/");
  // A bare name has no directory to compare. An empty code would reduce the delivery directory to
  // the home directory itself, so both are refused before anything is resolved.
  if (cut == std::string::npos || code.empty()) return false;
  if (!IsPlainFileName(listed.substr(cut + 1))) return false;
  HostPath dir = ResolveDosPath(settings, DeliveryDirectoryText(homeDos, code));
  // The directory is resolved apart from the file name, so a subdirectory of the delivery
  // directory does not match either.
  HostPath listedDir = ResolveDosPath(settings, listed.substr(0, cut));
  if (!dir.ok || !listedDir.ok || dir.path != listedDir.path) return false;
  // ".." is kept as written by the resolver, so a listed directory that
  // climbs out and back in never equals the delivery directory; resolve
  // the whole path only for the letter case of the file's entry.
  HostPath file = ResolveDosPath(settings, listed);
  if (!file.ok) return false;
  if (hostPath) *hostPath = file.path;
  return true;
}

std::string RealRequestPath(std::string_view driveRoot,
                            std::string_view pathField) {
  // Mid counts from 1, so position 4 drops the first three characters, the "#:\" of a stored path.
  // driveRoot must bring its own separator: "E:\" and "#:\ARCADE\PACMAN.ZIP" give
  // "E:\ARCADE\PACMAN.ZIP".
  return std::string(driveRoot) + Mid(TrimRight(TrimLeft(pathField)), 4);
}

// ---- Record text ---------------------------------------------------------

// Trimmed because the readers trim every field: a line end at either end
// of the text becomes a blank, and a field written with it would not read
// back as written.
std::string RecordField(std::string_view text) {
  return TrimText(CsvField(text));
}

namespace {

// Puts each field through RecordField, so the commas in the result are the separators alone. No
// line end is added here.
std::string JoinFields(std::initializer_list<std::string_view> fields) {
  std::string line;
  bool first = true;
  for (std::string_view f : fields) {
    // The flag, not a test for an empty line, decides on the comma: with an empty first field,
    // {"", "x"} must still give ",x" to keep its field count.
    if (!first) line += ',';
    line += RecordField(f);
    first = false;
  }
  return line;
}

}  // namespace

std::string RecordLine(const RequestRecord& r) {
  return JoinFields({r.requestList, NameField(r.callerName), r.date});
}

std::string RecordLine(const RequestedFileRecord& r) {
  return JoinFields({r.fingerprint, r.cdName, r.path, r.date});
}

std::string RecordLine(const WaitingFileRecord& r) {
  return JoinFields({NameField(r.callerName), r.waitingList, r.date});
}

std::string RecordLine(const CdRequestRecord& r) {
  return JoinFields({r.fingerprint, r.cdName});
}

std::string RecordLine(const CdWorkRecord& r) {
  return JoinFields({r.fingerprint, r.requestList, r.realPath});
}

std::string RecordLine(const UserStatRecord& r) {
  return JoinFields(
      {NameField(r.callerName), r.callerCode, r.fileCount, r.byteTotal});
}

std::vector<std::string> RecordFields(std::string_view line) {
  std::vector<std::string> fields;
  // Without this test a blank line would come out as one empty field; callers such as KeepRecords
  // take an empty result as the sign of a blank line.
  if (TrimText(line).empty()) return fields;
  // With its line end the line reads exactly as it does inside the file:
  // a comma before the line end gives one more, empty, field.
  ItemReader reader(std::string(line) + "\r\n");
  std::string item;
  while (reader.NextItem(item)) fields.push_back(TrimText(item));
  return fields;
}

namespace {

// The fields of a line that has exactly `count` of them.
bool FieldsOf(std::string_view line, size_t count,
              std::vector<std::string>& fields) {
  fields = RecordFields(line);
  // A surplus field fails the line just as a lacking one does: after a stray comma inside a name,
  // nothing tells which fields belong together.
  return fields.size() == count;
}

}  // namespace

bool ParseRecord(std::string_view line, RequestRecord& r) {
  std::vector<std::string> f;
  if (!FieldsOf(line, 3, f)) return false;
  // Assigned after the count has been checked, so a refused line leaves the caller's record as it
  // was. The same holds for the overloads below.
  r = {f[0], f[1], f[2]};
  return true;
}

bool ParseRecord(std::string_view line, RequestedFileRecord& r) {
  std::vector<std::string> f;
  if (!FieldsOf(line, 4, f)) return false;
  r = {f[0], f[1], f[2], f[3]};
  return true;
}

bool ParseRecord(std::string_view line, WaitingFileRecord& r) {
  std::vector<std::string> f;
  if (!FieldsOf(line, 3, f)) return false;
  r = {f[0], f[1], f[2]};
  return true;
}

bool ParseRecord(std::string_view line, CdRequestRecord& r) {
  std::vector<std::string> f;
  if (!FieldsOf(line, 2, f)) return false;
  r = {f[0], f[1]};
  return true;
}

bool ParseRecord(std::string_view line, CdWorkRecord& r) {
  std::vector<std::string> f;
  if (!FieldsOf(line, 3, f)) return false;
  r = {f[0], f[1], f[2]};
  return true;
}

bool ParseRecord(std::string_view line, UserStatRecord& r) {
  std::vector<std::string> f;
  if (!FieldsOf(line, 4, f)) return false;
  // The two numbers stay text here; UpdateUserStats converts them when it adds to them.
  r = {f[0], f[1], f[2], f[3]};
  return true;
}

namespace {

template <typename Record>
bool ReadAll(const std::string& path, std::vector<Record>& out) {
  out.clear();
  std::vector<std::string> lines;
  if (!ReadSmallLineFile(path, kRequestFileBytes, lines)) return false;
  for (const std::string& line : lines) {
    Record r;
    if (ParseRecord(line, r)) out.push_back(r);
  }
  return true;
}

// Takes no lock file itself; where writers share a file, the lock has to be held around the call.
template <typename Record>
bool AppendOne(const std::string& path, const Record& r) {
  return AppendLine(path, RecordLine(r));
}

}  // namespace

// The templates above are local to this file, so a new record type needs its own overload here and
// in AppendRecord, besides RecordLine and ParseRecord.
bool ReadRecords(const std::string& path, std::vector<RequestRecord>& out) {
  return ReadAll(path, out);
}
bool ReadRecords(const std::string& path,
                 std::vector<RequestedFileRecord>& out) {
  return ReadAll(path, out);
}
bool ReadRecords(const std::string& path, std::vector<WaitingFileRecord>& out) {
  return ReadAll(path, out);
}
bool ReadRecords(const std::string& path, std::vector<CdRequestRecord>& out) {
  return ReadAll(path, out);
}
bool ReadRecords(const std::string& path, std::vector<CdWorkRecord>& out) {
  return ReadAll(path, out);
}
bool ReadRecords(const std::string& path, std::vector<UserStatRecord>& out) {
  return ReadAll(path, out);
}

bool AppendRecord(const std::string& path, const RequestRecord& r) {
  return AppendOne(path, r);
}
bool AppendRecord(const std::string& path, const RequestedFileRecord& r) {
  return AppendOne(path, r);
}
bool AppendRecord(const std::string& path, const WaitingFileRecord& r) {
  return AppendOne(path, r);
}
bool AppendRecord(const std::string& path, const CdRequestRecord& r) {
  return AppendOne(path, r);
}
bool AppendRecord(const std::string& path, const CdWorkRecord& r) {
  return AppendOne(path, r);
}
bool AppendRecord(const std::string& path, const UserStatRecord& r) {
  return AppendOne(path, r);
}

bool ReadWaitingList(const std::string& path, std::vector<std::string>& out) {
  out.clear();
  std::vector<std::string> lines;
  if (!ReadSmallLineFile(path, kRequestFileBytes, lines)) return false;
  for (const std::string& line : lines) {
    std::string p = TrimText(line);
    if (!p.empty()) out.push_back(p);
  }
  return true;
}

size_t CountFields(const std::string& path) {
  std::string data;
  if (!ReadSmallFile(path, kRequestFileBytes, data)) return 0;
  ItemReader reader(std::move(data));
  std::string item;
  size_t count = 0;
  while (reader.NextItem(item)) ++count;
  return count;
}

size_t CountRecords(const std::string& path, size_t fieldsPerRecord) {
  if (fieldsPerRecord == 0) return 0;
  // Integer form of fields / fieldsPerRecord rounded to nearest, halves up: 5 fields by 3 give (10
  // + 3) / 6 = 2, and 7 by 2 give (14 + 2) / 4 = 4. The result can differ from what ReadRecords
  // returns, which drops a line of the wrong length.
  return (CountFields(path) * 2 + fieldsPerRecord) / (fieldsPerRecord * 2);
}

}  // namespace keld
