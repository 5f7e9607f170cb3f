/*
 * Turns a directory, on the host or inside a disc image, into DOS-style text and reduces that text
 * to two numbers that stand for its contents. ReadDirEntries gathers and sorts the entries,
 * DirEntryLine lays out one of them, and DirListingText adds the fixed header and the totals. The
 * fingerprint and key functions see only the finished text, so a changed column, blank or total
 * from the fifth line on can alter the marks of discs already known.
 */
#include "common/host/dir_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/host/disc_image.h"
#include "common/host/image_cache.h"
#include "common/text/text.h"

namespace keld {

namespace {

// Characters DOS accepts in a name besides letters and digits; bytes of
// 128 and more (code page 437 letters) are accepted as well.
bool AllowedInDosName(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's closing zero byte, hence the test of c. Lower-case letters are
  // not accepted: ShownDosName upper-cases the name first.
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// The width counts characters kept, not characters read: "A B+C.TAR" at width 8 loses its blank
// and gives "AB_C_TAR".
std::string CleanPart(std::string_view part, size_t width) {
  std::string out;
  for (char c : part) {
    if (out.size() == width) break;
    if (c == ' ') continue;
    out += AllowedInDosName(static_cast<unsigned char>(c)) ? c : '_';
  }
  return out;
}

std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text
                              : text + std::string(width - text.size(), ' ');
}

// Without the padding "AB.C" and "A.BC" would both have the key "ABC"; with it they compare column
// by column.
std::string SortKey(const DirEntry& e) {
  return Padded(e.shownName, 8) + Padded(e.shownExt, 3);
}

HostResult ReadFailure(int err, const std::string& dir) {
  HostResult r;
  r.ok = false;
  r.error = err;
  r.dosError = err == ENOENT || err == ENOTDIR ? 3 : DosErrorCode(err);
  r.message = dir + ": " + std::strerror(err);
  return r;
}

}  // namespace

void ShownDosName(std::string_view hostName, std::string& name,
                  std::string& ext) {
  std::string upper = UpperCase(hostName);
  size_t dot = upper.rfind('.');
  std::string_view all = upper;
  // A dot in first place does not split the name: ".profile" gives "_PROFILE" and no extension.
  if (dot == std::string::npos || dot == 0) {
    name = CleanPart(all, 8);
    ext.clear();
  } else {
    name = CleanPart(all.substr(0, dot), 8);
    ext = CleanPart(all.substr(dot + 1), 3);
  }
  // A name of blanks alone comes out empty. The "_" also keeps the first column filled, by which
  // HasEntryLine knows an entry line.
  if (name.empty()) name = "_";
}

namespace {

void SortEntries(std::vector<DirEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) {
              std::string ka = SortKey(a), kb = SortKey(b);
              // Host names break ties because std::sort does not keep the order of equal elements,
              // and that order would come from the kernel anyway.
              return ka != kb ? ka < kb : a.name < b.name;
            });
}

// A directory of a disc image lists as the same folder mounted would.
HostResult ReadImageEntries(const std::string& imagePath,
                            const std::string& inside,
                            std::vector<DirEntry>& entries) {
  std::vector<ImageEntry> found;
  HostResult r = ListCachedImage(imagePath, inside, found);
  if (!r) return r;
  for (const ImageEntry& f : found) {
    if (f.name[0] == '.') continue;
    DirEntry entry;
    entry.name = f.name;
    ShownDosName(f.name, entry.shownName, entry.shownExt);
    entry.directory = f.directory;
    entry.size = f.directory ? 0 : f.size;
    entry.stamp = f.stamp;
    entries.push_back(std::move(entry));
  }
  SortEntries(entries);
  return {};
}

}  // namespace

HostResult ReadDirEntries(const std::string& dir,
                          std::vector<DirEntry>& entries) {
  entries.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) {
    // Kept at once, as the calls that follow may change errno and ReadFailure still needs the
    // reason opendir gave.
    int err = errno;
    std::string image, inside;
    // A path leading into an image file cannot be opened as a directory, so only these two errors
    // are worth a second look as an image path.
    if ((err == ENOTDIR || err == ENOENT) && SplitImagePath(dir, image, inside))
      return ReadImageEntries(image, inside, entries);
    return ReadFailure(err, dir);
  }
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st;
    std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    if (stat(path.c_str(), &st) != 0) continue;  // a dangling link
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    DirEntry entry;
    entry.name = name;
    ShownDosName(name, entry.shownName, entry.shownExt);
    entry.directory = S_ISDIR(st.st_mode);
    entry.size = entry.directory ? 0 : static_cast<int64_t>(st.st_size);
    entry.stamp.seconds = st.st_mtim.tv_sec;
    entry.stamp.nanoseconds = st.st_mtim.tv_nsec;
    entries.push_back(std::move(entry));
  }
  closedir(d);
  SortEntries(entries);
  return {};
}

std::string DirEntryLine(const DirEntry& entry) {
  std::string line =
      Padded(entry.shownName, 8) + " " + Padded(entry.shownExt, 3) + " ";
  if (entry.directory) {
    // Nine characters, as wide as the size field, so the date starts in the same column for both
    // kinds.
    line += "<DIR>    ";
  } else {
    char size[32];
    std::snprintf(size, sizeof size, "%9lld",
                  static_cast<long long>(entry.size));
    line += size;
  }
  line += " " + StampDateText(entry.stamp) + "  " + StampTimeText(entry.stamp);
  return line;
}

HostResult DirListingText(const std::string& dir, std::string& text) {
  text.clear();
  std::vector<DirEntry> entries;
  HostResult r = ReadDirEntries(dir, entries);
  if (!r) return r;
  text = "\r\n Volume has no label\r\n Directory of \\\r\n\r\n";
  long long files = 0, dirs = 0, bytes = 0;
  for (const DirEntry& e : entries) {
    text += DirEntryLine(e) + "\r\n";
    if (e.directory) {
      ++dirs;
    } else {
      ++files;
      bytes += e.size;
    }
  }
  char totals[128];
  // Counts of up to eight digits leave a blank in the first column, which keeps HasEntryLine from
  // taking the totals for entries.
  std::snprintf(
      totals, sizeof totals,
      "%9lld file(s)%15lld bytes\r\n%9lld dir(s) %15lld bytes free\r\n", files,
      bytes, dirs, 0LL);
  text += totals;
  return {};
}

HostResult WriteDirListing(const std::string& dir,
                           const std::string& listingFile) {
  std::string text;
  HostResult r = DirListingText(dir, text);
  if (!r) return r;
  // The text is complete before the file is touched, so an unreadable directory leaves an earlier
  // listing file as it was.
  if (!ReplaceFile(listingFile, text)) {
    int err = errno;
    r.ok = false;
    r.error = err;
    r.dosError = DosErrorCode(err);
    r.message = listingFile + ": " + std::strerror(err);
  }
  return r;
}

namespace {

// An entry line starts with its name; the totals lines start with blanks.
bool HasEntryLine(const std::vector<std::string>& lines) {
  // Index 4 is the fifth line; a text of four lines or fewer never enters the loop.
  for (size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty() && lines[i][0] != ' ') return true;
  return false;
}

}  // namespace

uint32_t ListingFingerprint(std::string_view listing) {
  std::vector<std::string> lines = SplitLines(listing);
  if (!HasEntryLine(lines)) return 0;
  // The totals lines are summed as well, but the order of bytes has no effect: "AB" and "BA" both
  // add 131.
  uint32_t sum = 0;
  for (size_t i = 4; i < lines.size(); ++i)
    for (char c : lines[i]) sum += static_cast<unsigned char>(c);
  return sum;
}

bool ListingHasEntries(std::string_view listing) {
  return HasEntryLine(SplitLines(listing));
}

uint32_t ListingFileFingerprint(const std::string& listingFile) {
  std::string data;
  if (!ReadWholeFile(listingFile, data)) return 0;
  return ListingFingerprint(data);
}

uint32_t DirectoryFingerprint(const std::string& dir) {
  std::string text;
  if (!DirListingText(dir, text)) return 0;
  return ListingFingerprint(text);
}

uint32_t ListingKey(std::string_view listing) {
  std::vector<std::string> lines = SplitLines(listing);
  if (!HasEntryLine(lines)) return 0;
  // The starting value and, below, the multiplier of 32-bit FNV-1a. Each byte is mixed in before
  // the multiplication, so its position matters, unlike in the sum.
  uint32_t hash = 2166136261u;
  auto add = [&hash](unsigned char c) {
    hash ^= c;
    hash *= 16777619u;
  };
  for (size_t i = 4; i < lines.size(); ++i) {
    for (char c : lines[i]) add(static_cast<unsigned char>(c));
    // Marks where a line ends, so "AB", "C" and "A", "BC" hash different bytes; the listing's own
    // line ends do not enter the hash.
    add('\n');
  }
  return hash;
}

// Both marks come from one reading, so they describe the same contents even if the disc is changed
// between calls. An empty directory returns true with both at 0; only the result tells it from an
// unreadable one.
bool DirectoryMarks(const std::string& dir, uint32_t& fingerprint,
                    uint32_t& key) {
  fingerprint = key = 0;
  std::string text;
  if (!DirListingText(dir, text)) return false;
  fingerprint = ListingFingerprint(text);
  key = ListingKey(text);
  return true;
}

}  // namespace keld
