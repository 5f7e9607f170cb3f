// keldcat: catalogues a disc for the door.
//
//   keldcat DISC                 prints the disc's fingerprint
//   keldcat DISC CDNAME DIRFILE LISTDIR [options]
//                                writes the CD's directory file and lists
//
// DISC is a DOS drive ("D:", "D:\", a DOS path "C:\FILES") taken through
// the drive map of HOST.CFG in the home directory (the current directory
// of the program), or a host directory ("/media/cdrom0").  The fingerprint
// is the one the door computes for a drive at log-in: the listing of the
// disc's root (common/host/dir_listing.h) summed from its fifth line on,
// written as unsigned decimal; a second line gives the listing key.
//
// Directory file (the door reads it as comma- and line-separated items):
//   line 1   name*kind*fingerprint #key*listdir  one item
//            (key: the root listing's key, "#" and 8 hexadecimal digits,
//            which picks the disc's image among images of one
//            fingerprint; see common/host/image_library.h)
//   then one line per directory that holds a list (FILES.BBS unless
//   --list-name says otherwise), three items:
//            list file, path, description
// The path is relative to the disc root, components joined by "\", no
// leading "\" (the root itself is the empty path).  A component is written
// upper case unless another entry of its directory differs from it only
// in letter case; the door looks components up without regard to case.
// Directories are visited depth first, each before its sub-directories,
// entries in the order of their upper-cased names; hidden names (".")
// and symbolic links to directories are not entered.
// The list files are named DIR001.LST, DIR002.LST, ... in directory order;
// each is the fixed-column list that the FILES.BBS cleaner makes of the
// directory's list (tools/lstfix), replaced on every run.
//
// Items with commas: an item that holds a comma, or begins or ends with a
// blank, is written between double quotes, which the door's item reader
// takes whole.  The reader has no escape for a double quote inside an
// item, so a description's double quotes become apostrophes and control
// characters blanks; a directory whose path holds a double quote cannot
// be catalogued and is left out with a warning; a CD name or kind with a
// double quote, a "*" or a control character is refused.
//
// Descriptions (--descriptions FILE): one line per directory, its path
// (as above, "\" or "/" between components, letter case free; "\" alone
// for the root), blanks, then the description.  Empty lines and lines
// starting with "#" are skipped.  A directory without a line is described
// by its path (the root by the CD name).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace keld {

// One directory of the disc that holds a list.
struct CatalogueDirectory {
  std::string hostDir;     // host path of the directory
  std::string discPath;    // relative to the disc root, "\"-separated
  std::string listSource;  // host path of its FILES.BBS
  std::string listName;    // its list file in the list directory
  std::string description;
};

// The fingerprint of a disc's root by the door's rule, and its listing
// key (dir_listing.h), both from one listing; false with a message when
// the directory cannot be listed (a disc that cannot be read has no
// fingerprint worth writing into a catalogue) or lists no entries (an
// empty directory, such as a mount point without its disc).
bool DiscMarks(const std::string& hostDir, uint32_t& fingerprint, uint32_t& key,
               std::string* error);
bool DiscFingerprint(const std::string& hostDir, uint32_t& fingerprint,
                     std::string* error);

// The header's third part: the fingerprint, a blank and the listing key,
// "5012345 #1A2B3C4D".  A reader that knows no key reads the number and
// stops at the blank.
std::string HeaderMarks(uint32_t fingerprint, uint32_t key);

// The directories under (and including) discRoot that hold a file named
// listName (without regard to case), in catalogue order, with discPath,
// listSource and listName (DIR001.LST ...) filled in.  Directories that
// cannot be catalogued are reported in `warnings`.  False with a message
// when discRoot itself cannot be read.
bool FindCatalogueDirectories(const std::string& discRoot,
                              const std::string& listName,
                              std::vector<CatalogueDirectory>& dirs,
                              std::vector<std::string>& warnings,
                              std::string* error);

// A path of the descriptions file in the form FindCatalogueDirectories
// gives discPath, upper-cased: "games/dos/" -> "GAMES\DOS", "\" -> "".
std::string DescriptionKey(std::string_view path);

// Reads a descriptions file into key (DescriptionKey) -> description.
bool ReadDescriptions(const std::string& path,
                      std::map<std::string, std::string>& descriptions,
                      std::string* error);

// A description made safe for the item reader: double quotes become
// apostrophes, control characters blanks, outer blanks go.
std::string CleanDescription(std::string_view text);

// The text as one item of a directory file: between double quotes when
// it holds a comma or begins or ends with a blank, else as it is.  The
// text must hold no double quote.
std::string DirFileItem(std::string_view text);

// The header item: name*kind*fingerprint #key*listdir, quoted as an item.
std::string DirFileHeader(const std::string& name, const std::string& kind,
                          uint32_t fingerprint, uint32_t key,
                          const std::string& listDir);

// The whole directory file, lines ended by CR LF.
std::string DirFileText(const std::string& header,
                        const std::vector<CatalogueDirectory>& dirs);

// What the lists and the disc say of each other, over a whole disc:
// files a directory's list names that the directory lacks, and files of
// the listed types (tools/lstfix) that a directory with a list holds and
// its list does not name, each counted, the first few by their path on
// the disc ("GAMES\GONE.ZIP").  Names compare without regard to case.
struct ListAndDiscReport {
  static constexpr size_t kNamed = 5;
  size_t missing = 0, unlisted = 0;
  std::vector<std::string> firstMissing, firstUnlisted;
};

// Adds one directory: its cleaned list (lines ended by CR LF) and the
// names of its files.
void CompareListWithDirectory(const std::string& discPath,
                              std::string_view listData,
                              const std::vector<std::string>& fileNames,
                              ListAndDiscReport& report);

// The report's lines for standard error, none when all agree.
std::vector<std::string> ListAndDiscLines(const ListAndDiscReport& report);

// The usage text.
std::string KeldcatUsage();

// The whole program: arguments without the program name; HOST.CFG is read
// from homeDir.  Results go to `out`, warnings and errors to `err`.
// Returns 0 when done, 1 on an error, 2 on a wrong command line.
int RunKeldcat(const std::vector<std::string>& args, const std::string& homeDir,
               std::ostream& out, std::ostream& err);

}  // namespace keld
