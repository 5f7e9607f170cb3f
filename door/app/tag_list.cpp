// The node's tag list as two fixed-record files in the node directory.
//
// TAGED.NUM: one record of 6 bytes, the count as decimal text with its
// leading blank (" 3") in bytes 1-4, blank padded; bytes 5-6 blank.
// TAGED.LST: record n (1-based) of 59 bytes is tagged file n: directory
// path 30, file name 12, size text 7 (all left-aligned, blank padded),
// minutes text 7 right-aligned, 3 blanks.  Fields longer than their place
// are cut on the right, as a fixed record cuts them.  No line ends: the
// files are read and written record by record.
//
// Every operation opens the files, does its work and closes them again,
// so the list never stays open while the caller is asked something.
#include "door/app/tag_list.h"

#include <cmath>
#include <string>

#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/text/list_size.h"
#include "common/text/text.h"
#include "door/app/toolbox.h"
#include "door/framework/door.h"

namespace keld {

namespace {

constexpr size_t kCountRecord = 6;
constexpr size_t kTagRecord = 59;

std::string NodeFile(Door& door, const char* name) {
  const DoorState& app = App(door);
  HostPath path = ResolveDosPath(
      door.host, app.settings.homeDir + app.nodeDir + "\\" + name);
  return path.ok ? path.path : std::string();
}

// RSET: right-aligned in `width`, a longer text keeps its first bytes.
std::string RightAligned(const std::string& text, size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  return std::string(width - text.size(), ' ') + text;
}

bool WriteCount(Door& door, int count) {
  const std::string path = TagCountFile(door);
  if (path.empty()) return false;
  return WriteRecord(path, kCountRecord, 1,
                     FixedWidth(FixedWidth(NumberText(count), 4), 6));
}

}  // namespace

std::string TagListFile(Door& door) { return NodeFile(door, "TAGED.LST"); }
std::string TagCountFile(Door& door) { return NodeFile(door, "TAGED.NUM"); }

int TagCount(Door& door) {
  std::string record;
  const std::string path = TagCountFile(door);
  // A count whose list is gone (a call stopped between the deletions of
  // the two files) names no records: the next tag must be record 1.
  const std::string list = TagListFile(door);
  if (list.empty() || !HostFileExists(list)) return 0;
  if (path.empty() || !ReadRecord(path, kCountRecord, 1, record)) return 0;
  const double value = NumericValue(Left(record, 4));
  // A damaged count file cannot claim more records than the list can have.
  if (!std::isfinite(value) || value < 0) return 0;
  if (value > kMaxTags) return kMaxTags;
  return static_cast<int>(value);
}

std::string TagRecordText(const TaggedFile& file) {
  return FixedWidth(file.dirPath, 30) + FixedWidth(file.name, 12) +
         FixedWidth(file.sizeText, 7) + RightAligned(file.minutesText, 7) +
         std::string(3, ' ');
}

bool ReadTaggedFile(Door& door, int number, TaggedFile& file) {
  file = TaggedFile{};
  if (number < 1 || number > kMaxTags) return false;
  const std::string path = TagListFile(door);
  std::string record;
  if (path.empty() || !ReadRecord(path, kTagRecord, number, record))
    return false;
  file.dirPath = record.substr(0, 30);
  file.name = record.substr(30, 12);
  file.sizeText = record.substr(42, 7);
  file.minutesText = record.substr(49, 7);
  return true;
}

bool AddTag(Door& door, const std::string& dirPath, const std::string& name,
            const std::string& sizeText, const std::string& minutesText) {
  const int n = TagCount(door) + 1;
  if (n > kMaxTags) return false;
  const std::string list = TagListFile(door);
  if (list.empty()) return false;
  // The record first: a count never names a record that is not there.
  if (!WriteRecord(list, kTagRecord, n,
                   TagRecordText({dirPath, name, sizeText, minutesText})))
    return false;
  return WriteCount(door, n);
}

std::string TagSizeText(Door& door, const std::string& dirPath,
                        const std::string& name, const std::string& listText) {
  if (!ListSizeRounded(listText)) return listText;
  const std::string file = TrimText(name);
  if (!IsPlainFileName(file)) return listText;
  const int64_t size = DosFileSize(door.host, TrimText(dirPath) + "\\" + file);
  // Above the door's largest byte count the list's form says more.
  return size > 0 && size <= 2147483647 ? ExactListSizeText(size) : listText;
}

bool RemoveTag(Door& door, int number) {
  const int count = TagCount(door);
  if (number < 1 || number > count) return false;
  const std::string list = TagListFile(door);
  for (int n = number; n < count; ++n) {
    std::string record;
    if (!ReadRecord(list, kTagRecord, n + 1, record))
      record.assign(kTagRecord, ' ');
    if (!WriteRecord(list, kTagRecord, n, record)) return false;
  }
  if (!WriteRecord(list, kTagRecord, count, std::string(kTagRecord, ' ')))
    return false;
  return WriteCount(door, count - 1);
}

void DeleteTagList(Door& door) {
  // The count first: stopped in between, the list left alone is what the
  // next log-in clears.
  for (const std::string& path : {TagCountFile(door), TagListFile(door)})
    if (!path.empty() && HostFileExists(path)) DeleteHostFile(path);
}

}  // namespace keld
