/*
 * Catalogues a disc: RunKeldcat checks the command line, takes the marks of the disc's root, walks
 * its tree for lists, writes each cleaned list and then the directory file that names them.
 * ReadEntries gives mounted directories and disc images the same sorted form, on which the walk
 * and the numbering of the lists rest. FindCatalogueDirectories fills in all of a
 * CatalogueDirectory but the description, which RunKeldcat adds before DirFileText puts the
 * records into text. The directory file comes after the lists, so a list that cannot be written
 * leaves the previous directory file in place.
 */
#include "tools/keldcat/keldcat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <system_error>

#include "common/host/dir_listing.h"
#include "common/host/disc_image.h"
#include "common/host/files.h"
#include "common/host/image_library.h"
#include "common/host/paths.h"
#include "common/text/text.h"
#include "tools/keldcat/index_command.h"
#include "tools/lstfix/lstfix.h"

namespace keld {

namespace fs = std::filesystem;

// Both marks come from one listing, so they describe the same state of the root. The outputs are
// set only on success, and `error` may be null.
bool DiscMarks(const std::string& hostDir, uint32_t& fingerprint, uint32_t& key,
               std::string* error) {
  // The listing text is what the door writes into its drive listing file
  // before summing it, so the sum is the same as the door's.
  std::string text;
  HostResult r = DirListingText(hostDir, text);
  if (!r) {
    if (error)
      *error = r.message.empty() ? hostDir + ": cannot be read" : r.message;
    return false;
  }
  // Every empty directory lists alike: a mount point without its disc
  // would be catalogued as a disc that every empty drive holds.
  if (!ListingHasEntries(text)) {
    if (error)
      *error = hostDir +
               ": lists no entries (no disc mounted there?); an empty "
               "directory cannot be catalogued";
    return false;
  }
  fingerprint = ListingFingerprint(text);
  key = ListingKey(text);
  return true;
}

// Goes through DiscMarks and drops the key, so a directory without entries fails here as well.
bool DiscFingerprint(const std::string& hostDir, uint32_t& fingerprint,
                     std::string* error) {
  uint32_t key = 0;
  return DiscMarks(hostDir, fingerprint, key, error);
}

std::string HeaderMarks(uint32_t fingerprint, uint32_t key) {
  return std::to_string(fingerprint) + " " + ListingKeyText(key);
}

namespace {

// One form for entries of host directories and of images. `symlink` stays false for an image, and
// `imageBlock` stays 0 for a host directory, by which Walk knows that its check for repeated
// directories does not apply.
struct DiscEntry {
  std::string name;
  bool directory = false;
  bool symlink = false;
  uint32_t imageBlock = 0;  // where a directory of an image starts
};

// The entries of a directory of a disc image (see disc_image.h: no links
// there).
bool ReadImageEntries(const std::string& image, const std::string& inside,
                      std::vector<DiscEntry>& entries, std::string* error) {
  HostResult r;
  std::unique_ptr<DiscImage> disc = DiscImage::Open(image, r);
  std::vector<ImageEntry> found;
  // When Open gives no disc, `r` keeps what Open reported; otherwise List's result replaces it.
  // The one test below thus covers both steps.
  if (disc) r = disc->List(inside, found);
  if (!r) {
    if (error) *error = r.message;
    return false;
  }
  for (const ImageEntry& f : found) {
    if (f.name[0] == '.') continue;
    DiscEntry entry;
    entry.name = f.name;
    entry.directory = f.directory;
    // Set for files as well, but Walk looks at it only for directories.
    entry.imageBlock = f.lsn;
    entries.push_back(entry);
  }
  return true;
}

// Reads one directory, either from the host or from inside an image, leaving out names that begin
// with a dot both ways. Old entries are cleared first, so a caller may reuse its vector.
bool ReadEntries(const std::string& dir, std::vector<DiscEntry>& entries,
                 std::string* error) {
  entries.clear();
  std::string image, inside;
  // A real directory is taken first, so one whose name looks like an image is still read through
  // the file system.
  if (!fs::is_directory(dir) && SplitImagePath(dir, image, inside)) {
    if (!ReadImageEntries(image, inside, entries, error)) return false;
    // The same order as for host directories below, so that the numbers of the lists do not hang
    // on how the disc is read. Names equal in upper case fall back to the exact name, which keeps
    // the order definite: "README" comes before "readme".
    std::sort(entries.begin(), entries.end(),
              [](const DiscEntry& a, const DiscEntry& b) {
                std::string ua = UpperCase(a.name), ub = UpperCase(b.name);
                return ua != ub ? ua < ub : a.name < b.name;
              });
    return true;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (error) *error = dir + ": " + ec.message();
    return false;
  }
  for (const auto& e : it) {
    std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code ignored;
    DiscEntry entry;
    entry.name = name;
    // is_directory follows links and is_symlink does not, so a link to a directory sets both flags
    // and Walk can warn about it. A link to a file counts as a file.
    entry.symlink = e.is_symlink(ignored);
    entry.directory = e.is_directory(ignored);
    // Devices, sockets and links that lead nowhere drop out here. So does an entry whose type
    // cannot be read, since both tests then give false.
    if (!entry.directory && !e.is_regular_file(ignored)) continue;
    entries.push_back(entry);
  }
  // The order the listing shows: upper-cased names, then the names, so the
  // catalogue comes out the same whatever order the kernel gives.
  std::sort(entries.begin(), entries.end(),
            [](const DiscEntry& a, const DiscEntry& b) {
              std::string ua = UpperCase(a.name), ub = UpperCase(b.name);
              return ua != ub ? ua < ub : a.name < b.name;
            });
  return true;
}

// The component as the catalogue writes it: upper case when that still
// names this entry alone.
std::string CatalogueName(const std::vector<DiscEntry>& entries,
                          const std::string& name) {
  // "Games" on its own becomes "GAMES", but beside an entry "GAMES" or "games" it stays "Games".
  // Files count as rivals too, as `entries` holds both kinds.
  std::string upper = UpperCase(name);
  if (upper == name) return name;
  for (const auto& e : entries)
    if (e.name != name && UpperCase(e.name) == upper) return name;
  return upper;
}

// The path of a file under the disc root, as OpenFileBeneath takes it.
std::string BelowRoot(const std::string& discRoot, const std::string& path) {
  // With the root "/cd", "/cd/GAMES/FILES.BBS" gives "/GAMES/FILES.BBS"; the separator after the
  // root stays.
  return path.compare(0, discRoot.size(), discRoot) == 0
             ? path.substr(discRoot.size())
             : path;
}

// Handles one directory whose entries the caller has already read: first its own list, then its
// sub-directories. That order puts a parent before its children in `dirs` and so in the numbering.
// A sub-directory that cannot be read costs a warning and not the run; only the disc root is an
// error, in FindCatalogueDirectories.
void Walk(const std::string& discRoot, const std::string& hostDir,
          const std::string& discPath, const std::vector<DiscEntry>& entries,
          const std::string& listName, std::vector<CatalogueDirectory>& dirs,
          std::vector<std::string>& warnings, std::set<uint32_t>& seen) {
  for (const auto& e : entries) {
    // A directory gives at most one list, the first match in sorted order: of "FILES.BBS" and
    // "files.bbs" the former. The loop also ends when that match cannot be opened, so no other
    // spelling takes its place.
    if (!e.directory && EqualsNoCase(e.name, listName)) {
      // A list is the disc's own only inside the disc: a link out of it is
      // no list, as for the door.
      int fd = -1;
      HostResult there = OpenFileBeneath(
          discRoot, BelowRoot(discRoot, hostDir + "/" + e.name), fd);
      if (!there) {
        warnings.push_back(there.message + "; left out");
        break;
      }
      // The open was only a test of where the name leads; RunKeldcat reads the content later.
      CloseHostFile(fd);
      CatalogueDirectory d;
      d.hostDir = hostDir;
      d.discPath = discPath;
      d.listSource = hostDir + "/" + e.name;
      dirs.push_back(d);
      break;
    }
  }
  for (const auto& e : entries) {
    if (!e.directory) continue;
    std::string hostSub = hostDir + "/" + e.name;
    // A link could lead out of the disc or back to a parent, and the walk would then not end.
    if (e.symlink) {
      warnings.push_back(hostSub + ": symbolic link, not entered");
      continue;
    }
    // The backslash joins components in the directory file, so a directory named "A\B" would read
    // as B inside A.
    if (e.name.find_first_of("\\\"") != std::string::npos) {
      warnings.push_back(hostSub +
                         ": a \\ or \" in the name cannot be catalogued; "
                         "left out");
      continue;
    }
    // insert gives false in `second` for a block already met. Block 0 marks a host directory and
    // must skip this test, or the second host directory of a disc would pass for a repeat of the
    // first.
    if (e.imageBlock != 0 && !seen.insert(e.imageBlock).second) {
      warnings.push_back(hostSub +
                         ": the image names this directory twice; left out");
      continue;
    }
    std::string component = CatalogueName(entries, e.name);
    // The root's path is empty, so no separator goes before the first component: "GAMES", then
    // "GAMES\DOS".
    std::string sub =
        discPath.empty() ? component : discPath + "\\" + component;
    std::vector<DiscEntry> subEntries;
    std::string error;
    if (!ReadEntries(hostSub, subEntries, &error)) {
      warnings.push_back(error + "; left out");
      continue;
    }
    Walk(discRoot, hostSub, sub, subEntries, listName, dirs, warnings, seen);
  }
}

}  // namespace

bool FindCatalogueDirectories(const std::string& discRoot,
                              const std::string& listName,
                              std::vector<CatalogueDirectory>& dirs,
                              std::vector<std::string>& warnings,
                              std::string* error) {
  // Only `dirs` starts empty; warnings are added to those the caller already has.
  dirs.clear();
  std::vector<DiscEntry> entries;
  if (!ReadEntries(discRoot, entries, error)) return false;
  // A damaged image may name one directory many times (or inside itself):
  // each is walked once.
  std::set<uint32_t> seen;
  Walk(discRoot, discRoot, "", entries, listName, dirs, warnings, seen);
  // Numbering waits until the walk is over, so directories that were left out make no gaps.
  for (size_t i = 0; i < dirs.size(); ++i) {
    char name[32];
    // Three digits are the least width and not a limit: the 1000th list is DIR1000.LST. The buffer
    // has room for the largest size_t.
    std::snprintf(name, sizeof name, "DIR%03zu.LST", i + 1);
    dirs[i].listName = name;
  }
  return true;
}

std::string DescriptionKey(std::string_view path) {
  // " /games//dos/ " becomes "\GAMES\\DOS\" here, loses its outer separators next and ends as
  // "GAMES\DOS" once the repeated one is dropped.
  std::string key = UpperCase(TrimText(path));
  std::replace(key.begin(), key.end(), '/', '\\');
  while (!key.empty() && key.front() == '\\') key.erase(key.begin());
  while (!key.empty() && key.back() == '\\') key.pop_back();
  // This has to follow the trimming of separators, so that "./" names the root just as "." does.
  if (key == ".") key.clear();
  // Repeated separators name the same directory.
  std::string out;
  for (char c : key)
    if (!(c == '\\' && !out.empty() && out.back() == '\\')) out += c;
  return out;
}

// Adds to the map without clearing it. Where two lines give the same key, the later one counts.
bool ReadDescriptions(const std::string& path,
                      std::map<std::string, std::string>& descriptions,
                      std::string* error) {
  std::vector<std::string> lines;
  if (!ReadLineFile(path, lines)) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  for (const auto& raw : lines) {
    // Trimming first lets a comment line be indented and makes a line of blanks count as empty.
    std::string line = TrimText(raw);
    if (line.empty() || line[0] == '#') continue;
    // The path ends at the first blank or tab: "games/dos  Old games" gives the key "GAMES\DOS",
    // and CleanDescription removes the extra blank before the text. A line with a path alone gives
    // an empty description, which RunKeldcat then uses in place of the path.
    size_t gap = line.find_first_of(" \t");
    std::string key = DescriptionKey(line.substr(0, gap));
    std::string text =
        gap == std::string::npos ? "" : std::string(line.substr(gap + 1));
    descriptions[key] = CleanDescription(text);
  }
  return true;
}

// Characters are replaced before the ends are trimmed, so that a control character at either end,
// once a blank, goes too.
std::string CleanDescription(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, bytes from 128 up are negative and would pass the test below 32; the
    // cast keeps accented and line-drawing characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"')
      c = '\'';
    else if (u < 32 || u == 127)
      c = ' ';
  }
  return TrimText(out);
}

// "Old games" stays as it is and "Games, old" gets quotes around it. Empty text is not quoted, so
// the root's path appears as nothing between two commas.
std::string DirFileItem(std::string_view text) {
  bool quote = text.find(',') != std::string_view::npos ||
               (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  return "\"" + std::string(text) + "\"";
}

// The parts are joined first and quoted as a whole: a comma in the name or in `listDir` puts the
// entire header between quotes and never one part alone.
std::string DirFileHeader(const std::string& name, const std::string& kind,
                          uint32_t fingerprint, uint32_t key,
                          const std::string& listDir) {
  return DirFileItem(name + "*" + kind + "*" + HeaderMarks(fingerprint, key) +
                     "*" + listDir);
}

// The entries keep the order of `dirs`, in which their numbers were given. A root described as "My
// CD" gives the line "DIR001.LST,,My CD".
std::string DirFileText(const std::string& header,
                        const std::vector<CatalogueDirectory>& dirs) {
  std::string text = header + "\r\n";
  for (const auto& d : dirs) {
    text += DirFileItem(d.listName) + "," + DirFileItem(d.discPath) + "," +
            DirFileItem(d.description) + "\r\n";
  }
  return text;
}

namespace {

// The count always grows while the names stop at kNamed, so the report stays short however many
// files differ. NamedFiles works out the rest from the two.
void NoteName(const std::string& discPath, const std::string& name,
              size_t& count, std::vector<std::string>& first) {
  ++count;
  if (first.size() < ListAndDiscReport::kNamed)
    first.push_back(discPath.empty() ? name : discPath + "\\" + name);
}

// With a count of 7 and five names kept, the text is the five names joined by commas, then " and 2
// more".
std::string NamedFiles(size_t count, const std::vector<std::string>& first) {
  std::string text;
  for (const auto& name : first) text += (text.empty() ? "" : ", ") + name;
  if (count > first.size())
    text += " and " + std::to_string(count - first.size()) + " more";
  return text;
}

}  // namespace

// Compares both ways through sets of upper-cased names, while the report shows each name as its
// source spells it. The report is added to and never reset here, so one object can gather a whole
// disc.
void CompareListWithDirectory(const std::string& discPath,
                              std::string_view listData,
                              const std::vector<std::string>& fileNames,
                              ListAndDiscReport& report) {
  std::set<std::string> onDisc, listed;
  for (const auto& name : fileNames) onDisc.insert(UpperCase(name));
  for (const auto& line : SplitLines(listData)) {
    // The name takes the first 12 columns of a cleaned list line; text that is not in fixed
    // columns would give wrong names.
    const std::string name = TrimText(Left(line, 12));
    if (name.empty()) continue;  // a continuation line
    // A name listed twice is counted once. It enters `listed` whether or not the disc has it, as
    // the loop below needs every listed name.
    if (!listed.insert(UpperCase(name)).second) continue;
    if (!onDisc.count(UpperCase(name)))
      NoteName(discPath, name, report.missing, report.firstMissing);
  }
  for (const auto& name : fileNames) {
    // The list is checked for names of any type, but the disc only for archive names; other files
    // without a list line are passed over.
    if (IsArchiveFileName(name) && !listed.count(UpperCase(name)))
      NoteName(discPath, name, report.unlisted, report.firstUnlisted);
  }
}

// A report without differences gives no lines, which is also what an untouched report gives under
// --no-lists.
std::vector<std::string> ListAndDiscLines(const ListAndDiscReport& report) {
  std::vector<std::string> lines;
  auto files = [](size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
  };
  if (report.missing > 0)
    lines.push_back(files(report.missing) +
                    " named in the lists not on the disc: " +
                    NamedFiles(report.missing, report.firstMissing));
  if (report.unlisted > 0)
    lines.push_back(files(report.unlisted) + " on the disc named in no list: " +
                    NamedFiles(report.unlisted, report.firstUnlisted));
  return lines;
}

// Goes to `out` for --help and to `err` after a wrong command line. The defaults named here are
// set in Options and must change together with them.
std::string KeldcatUsage() {
  return "Usage: keldcat DISC\n"
         "         prints the fingerprint of the disc, as the door computes\n"
         "         it for a drive at log-in, and its listing key\n"
         "       keldcat DISC CDNAME DIRFILE LISTDIR [options]\n"
         "         writes the CD's directory file DIRFILE and the file list\n"
         "         of every directory of the disc that holds a FILES.BBS\n"
         "\n"
         "DISC     a drive (D:) or DOS path taken through HOST.CFG of the\n"
         "         current directory, a mounted directory (/media/cdrom0),\n"
         "         or a disc image read without mounting (.iso; .cue\n"
         "         with its .bin; .bin alone; .nrg)\n"
         "CDNAME   the CD's name for the CD list (no \" or *)\n"
         "DIRFILE  the directory file to write, e.g. CD01.DAT\n"
         "LISTDIR  the full path of the directory for the lists as the door\n"
         "         is to find it (C:\\LISTS\\CD01 or /srv/keld/lists/cd01)\n"
         "\n"
         "Options:\n"
         "  --kind KIND          kind marker of the header (default CD; HD\n"
         "                       for files on hard disk, never matched with\n"
         "                       a drive)\n"
         "  --list-name NAME     name of the lists on the disc (default\n"
         "                       FILES.BBS, letter case free)\n"
         "  --descriptions FILE  lines \"PATH description\" for the\n"
         "                       directories (default: the path)\n"
         "  --no-lists           write the directory file only\n"
         "\n"
         "       keldcat --index\n"
         "         brings the library index LIBRARY.IDX of the current\n"
         "         directory up to date with the lists of every CD of\n"
         "         CDLIST.CFG (for cron, after discs were added)\n"
         "  --help               this text\n";
}

namespace {

// Looks at the first two characters only, so "D:", "D:\" and "D:\FILES" all pass. The ranges are
// ASCII letters whatever the locale.
bool IsDriveSpec(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

bool IsFullPath(std::string_view s) {
  return IsDriveSpec(s) || (!s.empty() && (s[0] == '/' || s[0] == '\\'));
}

bool HasControl(std::string_view s) {
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return true;
  }
  return false;
}

// The directory as the door names it: no trailing separator.
std::string WithoutTrailingSeparator(std::string text) {
  // The last character always stays, so "/" remains the root and does not become empty, while
  // "C:\LISTS\" becomes "C:\LISTS".
  while (text.size() > 1 && (text.back() == '\\' || text.back() == '/'))
    text.pop_back();
  return text;
}

struct Options {
  std::vector<std::string> positional;
  std::string kind = "CD";
  std::string listName = "FILES.BBS";
  std::string descriptionsFile;
  bool writeLists = true;
  bool help = false;
  bool index = false;
};

// Sorts the arguments without judging how they combine; RunKeldcat does that. Options may stand
// before, between or after the positional arguments.
bool ParseOptions(const std::vector<std::string>& args, Options& o,
                  std::string& error) {
  bool optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only a double dash starts an option, so "-" and "-x" are positional. After a bare "--"
    // everything is, which lets a name begin with two dashes.
    if (optionsEnd || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      o.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
    } else if (a == "--help") {
      o.help = true;
    } else if (a == "--index") {
      o.index = true;
    } else if (a == "--no-lists") {
      o.writeLists = false;
    } else if (a == "--kind" || a == "--list-name" || a == "--descriptions") {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      // The next argument is taken as the value whatever it looks like, and the increment keeps
      // the loop from reading it again: "--kind --index" sets the kind to "--index".
      const std::string& v = args[++i];
      if (a == "--kind")
        o.kind = TrimText(v);
      else if (a == "--list-name")
        o.listName = v;
      else
        o.descriptionsFile = v;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

// A path of the command line as the host opens it: DOS paths through the
// drive map, relative paths relative to the home directory (the program's
// current directory, where the door finds its directory files too).
HostPath ResolveArgument(const HostSettings& settings,
                         const std::string& homeDir, const std::string& arg) {
  HostPath p = ResolveDosPath(settings, arg);
  // A failed result goes back unchanged, so callers test `ok` before they use the path.
  if (p.ok && !p.path.empty() && p.path[0] != '/')
    p.path = homeDir + "/" + p.path;
  return p;
}

// The drive path of the CD list line that goes with the catalogue.
std::string CdListDrivePath(const std::string& disc) {
  // RunKeldcat compares its result with this same text to choose between RL and DL, so the two
  // must stay alike.
  if (!IsDriveSpec(disc)) return "#:\\";
  std::string p = disc;
  // "d:/files" gives "D:\files\": the separators, the drive letter and the end change, the rest
  // keeps its letter case.
  std::replace(p.begin(), p.end(), '/', '\\');
  p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
  if (p.back() != '\\') p += '\\';
  return p;
}

}  // namespace

// Wrong options or a wrong number of arguments give 2 before any file is read; later failures give
// 1. The names that go into the header are all checked before the first file is written.
int RunKeldcat(const std::vector<std::string>& args, const std::string& homeDir,
               std::ostream& out, std::ostream& err) {
  Options o;
  std::string error;
  if (!ParseOptions(args, o, error)) {
    err << "keldcat: " << error << "\n" << KeldcatUsage();
    return 2;
  }
  // Help wins over every other combination, though an option that cannot be parsed has already
  // ended the run.
  if (o.help) {
    out << KeldcatUsage();
    return 0;
  }
  if (args.empty()) {
    err << KeldcatUsage();
    return 2;
  }
  if (o.index && !o.positional.empty()) {
    err << "keldcat: --index takes no DISC\n" << KeldcatUsage();
    return 2;
  }
  // This must come before the count of positional arguments, since --index has none and would be
  // refused there.
  if (o.index) {
    HostSettings settings;
    if (!LoadHostSettings(homeDir, settings, &error)) {
      err << "keldcat: " << error << "\n";
      return 1;
    }
    for (const auto& w : settings.warnings) err << "keldcat: " << w << "\n";
    return IndexLibrary(settings, out, err);
  }
  if (o.positional.size() != 1 && o.positional.size() != 4) {
    err << "keldcat: give DISC alone, or DISC CDNAME DIRFILE LISTDIR\n"
        << KeldcatUsage();
    return 2;
  }

  HostSettings settings;
  if (!LoadHostSettings(homeDir, settings, &error)) {
    err << "keldcat: " << error << "\n";
    return 1;
  }
  for (const auto& w : settings.warnings) err << "keldcat: " << w << "\n";

  const std::string& disc = o.positional[0];
  HostPath discPath = ResolveArgument(settings, homeDir, disc);
  if (!discPath.ok) {
    err << "keldcat: " << discPath.error << "\n";
    return 1;
  }
  uint32_t fingerprint = 0, key = 0;
  if (!DiscMarks(discPath.path, fingerprint, key, &error)) {
    err << "keldcat: " << error << "\n";
    return 1;
  }
  if (o.positional.size() == 1) {
    // The number alone comes first, as scripts take it; the second line
    // is what goes between the header's second and third "*".
    out << fingerprint << "\n"
        << "listing key " << ListingKeyText(key)
        << ", in the header: " << HeaderMarks(fingerprint, key) << "\n";
    return 0;
  }

  const std::string& cdName = o.positional[1];
  const std::string& dirFile = o.positional[2];
  // Cleaned once here, as the same text goes into the header, is resolved for writing and is
  // printed at the end.
  std::string listDir = WithoutTrailingSeparator(o.positional[3]);
  if (cdName.empty() || cdName.find_first_of("*\"") != std::string::npos ||
      HasControl(cdName)) {
    err << "keldcat: the CD name must not be empty nor hold \" or *\n";
    return 1;
  }
  // A comma is refused here although the CD name may hold one, which only makes DirFileItem quote
  // the header.
  if (o.kind.empty() || o.kind.find_first_of("*\",") != std::string::npos ||
      HasControl(o.kind)) {
    err << "keldcat: the kind must not be empty nor hold \", * or a comma\n";
    return 1;
  }
  // The path is judged as typed and not as the host resolves it, because the header carries it in
  // that form.
  if (!IsFullPath(listDir) || listDir.find('"') != std::string::npos ||
      HasControl(listDir)) {
    err << "keldcat: LISTDIR must be a full path (C:\\LISTS\\CD01 or "
           "/srv/lists/cd01) without \"\n";
    return 1;
  }
  // Walk compares this with single entry names, so a value with a separator could never match.
  if (o.listName.empty() ||
      o.listName.find_first_of("/\\") != std::string::npos) {
    err << "keldcat: --list-name takes a plain file name\n";
    return 1;
  }

  std::map<std::string, std::string> descriptions;
  if (!o.descriptionsFile.empty()) {
    HostPath p = ResolveArgument(settings, homeDir, o.descriptionsFile);
    // A path that does not resolve is not read; its message is then in `p.error` and not in
    // `error`.
    if (!p.ok || !ReadDescriptions(p.path, descriptions, &error)) {
      err << "keldcat: " << (p.ok ? error : p.error) << "\n";
      return 1;
    }
  }

  std::vector<CatalogueDirectory> dirs;
  std::vector<std::string> warnings;
  if (!FindCatalogueDirectories(discPath.path, o.listName, dirs, warnings,
                                &error)) {
    err << "keldcat: " << error << "\n";
    return 1;
  }
  for (auto& d : dirs) {
    // The keys are upper case, while `discPath` may keep lower case where CatalogueName found a
    // rival. Entries that were used are erased, so what remains names directories without a list
    // and becomes warnings.
    auto found = descriptions.find(UpperCase(d.discPath));
    if (found != descriptions.end()) {
      d.description = found->second;
      descriptions.erase(found);
    } else {
      // A path taken from the disc can hold control characters, so it is cleaned like a typed
      // description.
      d.description =
          CleanDescription(d.discPath.empty() ? cdName : d.discPath);
    }
  }
  for (const auto& unused : descriptions)
    warnings.push_back(o.descriptionsFile + ": no list in directory \"" +
                       unused.first + "\"");

  // Resolved even under --no-lists but only tested when lists are written: LISTDIR may be a path
  // that this host cannot resolve, and the header needs just its text.
  HostPath listHost = ResolveArgument(settings, homeDir, listDir);
  ListAndDiscReport found;
  if (o.writeLists) {
    if (!listHost.ok) {
      err << "keldcat: " << listHost.error << "\n";
      return 1;
    }
    // A directory that already exists is no error here, so a run can be repeated into the same
    // place.
    std::error_code ec;
    fs::create_directories(listHost.path, ec);
    if (ec) {
      err << "keldcat: " << listHost.path << ": " << ec.message() << "\n";
      return 1;
    }
    for (const auto& d : dirs) {
      std::string data;
      // Read beneath the disc root, as Walk opened it, so a link out of the disc is refused here
      // too. Failure now ends the run, because the directory already has its number and would be
      // named without a list.
      HostResult read = ReadFileBeneath(
          discPath.path, BelowRoot(discPath.path, d.listSource), data);
      if (!read) {
        err << "keldcat: " << read.message << "\n";
        return 1;
      }
      CleanedList cleaned = CleanListData(data, d.listSource);
      for (const auto& p : cleaned.problems) warnings.push_back(p);
      for (const auto& w : DroppedLineWarnings(d.listSource, cleaned.dropped))
        warnings.push_back(w);
      if (cleaned.roundedSizes > 0)
        warnings.push_back(RoundedSizeNote(d.listSource, cleaned.roundedSizes));
      if (cleaned.entries == 0)
        warnings.push_back(d.listSource + ": no file entries");
      std::vector<DiscEntry> entries;
      std::vector<std::string> files;
      if (ReadEntries(d.hostDir, entries, nullptr))
        for (const auto& e : entries)
          if (!e.directory) files.push_back(e.name);
      // The cleaned text is compared and not the raw list, since the comparison counts on fixed
      // columns and CR LF.
      CompareListWithDirectory(d.discPath, cleaned.data, files, found);
      std::string target = listHost.path + "/" + d.listName;
      if (!ReplaceFile(target, cleaned.data)) {
        err << "keldcat: " << target << ": cannot be written\n";
        return 1;
      }
    }
  }

  HostPath dirFileHost = ResolveArgument(settings, homeDir, dirFile);
  if (!dirFileHost.ok) {
    err << "keldcat: " << dirFileHost.error << "\n";
    return 1;
  }
  std::string header = DirFileHeader(cdName, o.kind, fingerprint, key, listDir);
  if (!ReplaceFile(dirFileHost.path, DirFileText(header, dirs))) {
    err << "keldcat: " << dirFileHost.path << ": cannot be written\n";
    return 1;
  }

  // Held back until the files are written, so that the warnings stand together in one block.
  for (const auto& w : warnings) err << "keldcat: warning: " << w << "\n";
  for (const auto& line : ListAndDiscLines(found))
    err << "keldcat: " << line << "\n";
  out << dirFile << ": " << dirs.size() << " directories, fingerprint "
      << fingerprint << ", listing key " << ListingKeyText(key) << "\n";
  if (o.writeLists)
    out << "Lists in " << listDir << " ("
        << fs::path(listHost.path).lexically_normal().string() << ")\n";
  std::string drive = CdListDrivePath(disc);
  // For the disc "D:" and the name "My CD" this prints "D:\,DL,My CD,CD01.DAT,,"; a disc given as
  // a host directory prints "#:\,RL," and the same rest.
  out << "CDLIST.CFG line: " << drive << "," << (drive == "#:\\" ? "RL" : "DL")
      << "," << DirFileItem(cdName) << "," << DirFileItem(dirFile) << ",,\n";
  return 0;
}

}  // namespace keld
