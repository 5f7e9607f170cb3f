// The DOS-style directory listing and the CD fingerprint.
//
// The door, the request server and the catalogue tool recognise a disc by
// the fingerprint of its root listing, so all of them use exactly these
// functions; the listing must therefore come out byte for byte the same
// for the same directory contents whatever the mount point, the process,
// its time zone or the order in which the kernel returns the entries.
//
// Listing text (lines end in CR LF):
//   line 1   empty
//   line 2   " Volume has no label"     fixed: nothing of the mount shows
//   line 3   " Directory of \"          fixed
//   line 4   empty
//   then one line per entry, sorted by the shown name (then by the host
//   name, so equal shown names still sort the same every time):
//     columns  1-8   name, upper case, blank-padded
//     column   9     blank
//     columns 10-12  extension, blank-padded
//     column  13     blank
//     columns 14-22  "<DIR>" and 4 blanks, or the size right-aligned (a
//                    size of more than 9 digits widens the field)
//     column  23     blank
//     columns 24-31  date MM-DD-YY   (UTC, see files.h)
//     columns 32-33  blanks
//     columns 34-38  time HH:MM      (24-hour, UTC)
//   then two totals lines:
//     "%9d file(s)%15lld bytes"       files and their bytes
//     "%9d dir(s) %15lld bytes free"  directories; free space is always
//                                     shown as 0, as for a CD, so that it
//                                     never changes the fingerprint
//
// Shown names: the host name is upper-cased and split at its last "."
// into name and extension; blanks are dropped, characters DOS does not
// allow in names (and further dots) become "_"; the name is cut to 8
// characters and the extension to 3 ("verylongname.html" shows as
// "VERYLONG HTM").  A disc mounted with Linux's ISO 9660 defaults shows
// its 8.3 names in lower case, so they show exactly as DOS shows them.
// Hidden names (starting with ".", which includes "." and "..") and
// entries that are neither files nor directories are left out; symbolic
// links show as what they point to.
//
// Fingerprint: the sum of the byte values (0-255) of every character of
// every line from the fifth line on, line ends not counted, as an
// unsigned 32-bit number that wraps around.  A listing without entry
// lines has the fingerprint 0: every empty directory (a mount point with
// no disc in the drive) lists the same totals, so none of them may ever
// be taken for a disc, and 0 matches no CD.
//
// Listing key: a second, stronger mark of the same lines, for the discs
// whose sums come out alike (a series of near-identical discs has few
// distinct sums): the 32-bit FNV-1a hash of the bytes of every line from
// the fifth on, each followed by a line feed.  0 where the fingerprint is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/files.h"

namespace keld {

struct DirEntry {
  std::string name;       // as the host names it
  std::string shownName;  // up to 8 characters
  std::string shownExt;   // up to 3 characters
  bool directory = false;
  int64_t size = 0;  // files only
  FileStamp stamp;
};

// The name and extension under which a host name is shown.
void ShownDosName(std::string_view hostName, std::string& name,
                  std::string& ext);

// The entries of a directory in listing order.
HostResult ReadDirEntries(const std::string& dir,
                          std::vector<DirEntry>& entries);

// One entry line, without its line end.
std::string DirEntryLine(const DirEntry& entry);

// The whole listing text of a directory.
HostResult DirListingText(const std::string& dir, std::string& text);

// Writes the listing of `dir` into `listingFile` (replacing it).  When the
// directory cannot be read nothing is written, and the result says why.
HostResult WriteDirListing(const std::string& dir,
                           const std::string& listingFile);

// The fingerprint of a listing text, of a listing file (0 when the file
// cannot be read: a drive without a listing matches no CD), and of a
// directory (0 when it cannot be read).
uint32_t ListingFingerprint(std::string_view listing);
// True when the listing has an entry line (a line from the fifth on that
// does not begin with a blank, as the totals lines do).
bool ListingHasEntries(std::string_view listing);
uint32_t ListingFileFingerprint(const std::string& listingFile);
uint32_t DirectoryFingerprint(const std::string& dir);

uint32_t ListingKey(std::string_view listing);
// Both marks of a directory from one listing; false (both 0) when it
// cannot be read.
bool DirectoryMarks(const std::string& dir, uint32_t& fingerprint,
                    uint32_t& key);

}  // namespace keld
