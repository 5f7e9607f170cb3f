#include "tools/max2keld/max2keld.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "common/host/dir_listing.h"
#include "common/host/disc_image.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/paths.h"
#include "common/text/line_stream.h"
#include "common/text/list_size.h"
#include "common/text/text.h"

namespace keld {

namespace fs = std::filesystem;

bool LoadZipDirectory(const std::string& path, ZipDirectory& directory,
                      std::string* error) {
  directory.path = path;
  directory.entries.clear();
  std::string image, inside;
  if (!fs::is_directory(path) && SplitImagePath(path, image, inside)) {
    // The zip path is a directory of a disc image.
    std::vector<DirEntry> entries;
    HostResult read = ReadDirEntries(path, entries);
    if (!read) {
      if (error) *error = read.message;
      return false;
    }
    for (DirEntry& e : entries) {
      directory.entries.push_back(
          {UpperCase(e.name), std::move(e.name), e.directory ? -1 : e.size});
    }
  } else {
    std::vector<NamedSize> entries;
    HostResult read = ListFileSizes(path, entries);
    if (!read) {
      if (error) *error = read.message;
      return false;
    }
    for (NamedSize& e : entries)
      directory.entries.push_back(
          {UpperCase(e.name), std::move(e.name), e.size});
  }
  std::sort(directory.entries.begin(), directory.entries.end(),
            [](const ZipEntry& a, const ZipEntry& b) {
              return a.upper != b.upper ? a.upper < b.upper : a.name < b.name;
            });
  return true;
}

int64_t ZipFileSize(const ZipDirectory& directory, std::string_view name) {
  const std::string upper = UpperCase(name);
  auto first = std::lower_bound(
      directory.entries.begin(), directory.entries.end(), upper,
      [](const ZipEntry& e, const std::string& u) { return e.upper < u; });
  auto found = directory.entries.end();
  for (auto it = first; it != directory.entries.end() && it->upper == upper;
       ++it) {
    if (found == directory.entries.end()) found = it;
    if (it->name == name) {
      found = it;
      break;
    }
  }
  // A file that cannot be opened is as good as a missing one: the door
  // could not send it either.  Nor could it send a link out of the zip
  // path or a pipe (ListFileSizes, which never waits on one).
  if (found == directory.entries.end()) return 0;
  return std::max<int64_t>(0, found->size);
}

std::string ConversionDate(const Clock& clock) {
  ClockReading now = ReadClock(clock);
  char text[16];
  // The remainders keep each field at two digits, which the column width depends on: 5 March 2024
  // becomes 03-05-24, eight characters.
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", now.month % 100,
                now.day % 100, now.year % 100);
  return text;
}

namespace {

// 33 is the width of everything before the description: 12 + 2 + 7 + 2 + 8 + 2. Continuation text
// therefore starts in column 34, right under the description, and has 79 - 33 = 46 columns.
const std::string kContinuationIndent(33, ' ');
constexpr size_t kLineWidth = 79;
constexpr size_t kDescriptionWidth = 45;

bool HasLetterOrDigit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 128 up count as letters, so a name that starts with an accented character is not
    // taken for a rule. The unsigned value also keeps isalnum within its defined range.
    return u >= 128 || std::isalnum(u);
  });
}

}  // namespace

// The tests run from the least to the most specific: blank line, continuation, rule or frame, bare
// name, and what remains is an entry. Each return must leave state.entryAbove right for the next
// line.
MaxLineKind ConvertMaxLine(std::string_view rawLine, const ZipDirectory& zip,
                           const std::string& today, MaxState& state,
                           std::string& output, std::string& name,
                           std::string& problem) {
  // The caller reuses these strings for every line, so they are emptied here lest an early return
  // leave the previous line's text or problem in them.
  output.clear();
  name.clear();
  problem.clear();
  // A tab separates the name from its description as a blank does.
  std::string line(rawLine);
  std::replace(line.begin(), line.end(), '\t', ' ');
  // A line of blanks is as empty as an empty one; written out it would
  // only be a blank description line.  It also ends the entry above.
  if (TrimText(line).empty()) {
    state.entryAbove = false;
    return MaxLineKind::kEmpty;
  }
  if (line[0] == ' ') {
    // A continuation after a dropped line or an empty one would tell the
    // file above something about another.
    if (!state.entryAbove) return MaxLineKind::kOrphan;
    // The flag stays set here, so any number of continuations may follow one entry. The line's own
    // indent is replaced by the fixed one.
    output = Left(kContinuationIndent + TrimLeft(line), kLineWidth);
    return MaxLineKind::kContinuation;
  }
  // Cleared before the two returns below, so continuations under a header or a bare name become
  // orphans too; only a real entry sets it again.
  state.entryAbove = false;
  size_t blank = line.find(' ');
  // Rules and frames ("---", "=== Games ===") name no file.  Any other
  // first word is taken as a name: one the zip path lacks is "offline".
  if (!HasLetterOrDigit(line.substr(0, blank))) return MaxLineKind::kHeader;
  // Only a line without any blank ends here. "GAME.ZIP" is dropped, while "GAME.ZIP " with a
  // trailing blank goes on as an entry with an empty description.
  if (blank == std::string::npos) {
    problem = "no blank after the file name; line dropped";
    return MaxLineKind::kNoBlank;
  }
  state.entryAbove = true;
  name = line.substr(0, blank);
  std::string description =
      Left(TrimLeft(line.substr(blank + 1)), kDescriptionWidth);
  // Only the written column is cut, by FixedWidth below; the lookup uses the full name.
  // LONGFILENAME.ZIP is searched for as it stands and written as LONGFILENAME.
  if (name.size() > 12) {
    problem = "file name " + name + " is longer than 12 characters; cut";
  }
  int64_t size = ZipFileSize(zip, name);
  std::string sizeAndDate;
  if (size > 0) {
    // A line carries one problem at most, so the message about a long name is kept in preference
    // to this one.
    if (size > kListSizeLargest && problem.empty()) {
      problem = "size " + std::to_string(size) + " of " + name +
                " is larger than the size column holds; written as " +
                TrimText(ListSizeText(kListSizeLargest)) + " (" +
                std::to_string(kListSizeLargest) + ")";
    }
    // Both branches must give 17 characters, 7 + 2 + 8, or the description would leave column 34.
    sizeAndDate = ListSizeText(size) + "  " + today;
  } else {
    sizeAndDate = "offline  " + std::string(8, ' ');
  }
  output = FixedWidth(name, 12) + "  " + sizeAndDate + "  " + description;
  return MaxLineKind::kEntry;
}

namespace {

// Gives the wording under which dropped lines are tallied. Entries and continuations are never
// passed in, which leaves the empty default unused.
const char* DroppedKindText(MaxLineKind kind) {
  switch (kind) {
    case MaxLineKind::kEmpty:
      return "empty lines";
    case MaxLineKind::kHeader:
      return "rules and frames (no file name first)";
    case MaxLineKind::kNoBlank:
      return "names without a blank and description after them";
    case MaxLineKind::kOrphan:
      return "continuation lines without their entry above them";
    default:
      return "";
  }
}

// One input line into the run's tallies; true, with `output` set, when
// the line is written.  `problem` is the line's message, if any; `name`
// the entry's file name.
bool ConvertNextLine(std::string_view line, const ZipDirectory& zip,
                     const std::string& today, const std::string& listName,
                     MaxState& state, ConvertedList& result,
                     std::string& output, std::string& name,
                     std::string& problem, bool& entry) {
  ++result.lines;
  MaxLineKind kind =
      ConvertMaxLine(line, zip, today, state, output, name, problem);
  entry = kind == MaxLineKind::kEntry;
  if (entry) ++result.entries;
  if (!problem.empty()) {
    if (entry) ++result.entriesWithProblems;
    problem = listName + ":" + std::to_string(result.lines) + ": " + problem;
  }
  if (kind != MaxLineKind::kEntry && kind != MaxLineKind::kContinuation) {
    result.dropped.Add(DroppedKindText(kind), listName, result.lines, line,
                       kind != MaxLineKind::kEmpty);
    return false;
  }
  ++result.written;
  if (entry) CountRoundedSize(output, result.roundedSizes);
  return true;
}

}  // namespace

ConvertedList ConvertMaxData(std::string_view data, const ZipDirectory& zip,
                             const std::string& today,
                             const std::string& listName) {
  if (!data.empty() && data.back() == '\x1a') data.remove_suffix(1);
  ConvertedList result;
  MaxState state;
  std::string output, name, problem;
  bool entry = false;
  for (const auto& line : SplitLines(data)) {
    const bool written = ConvertNextLine(line, zip, today, listName, state,
                                         result, output, name, problem, entry);
    if (!problem.empty()) result.problems.push_back(problem);
    if (!written) continue;
    result.data += output;
    result.data += "\r\n";
  }
  return result;
}

std::vector<std::string> Max2keldHelp() {
  return {
      "",
      "Converts Maximus-style (without file size and date) FILES.BBS an fits "
      "it ",
      "for using with KELD-Rom Door. ",
      "MAX2KELD supports multi-line descriptions, not long-line file "
      "descriptions.",
      "File description, which is longer than 45 characters, (starting with",
      "col. 34 to col. 79), will be cutted to 45 characters length.",
      "",
      "Convention: [file_name] starts at col.:  1, length: 12, space: 2 chr.",
      "            [file_size] ..............: 15, ......:  7, .....: 2 chr.",
      "            [file_date] ..............: 24, ......:  8, .....: 2 chr.",
      "            [file_desc] ..............: 34, ......: 45 characters.",
      "Sizes of 10,000,000 bytes and more: kibibytes, rounded up (12057K = "
      "12057 x",
      "1024 bytes), or mebibytes where those do not fit (2048M).",
      "",
      "Syntax: MAX2KELD zip_path [path]infile [path]outfile",
      "        (Single FILES.BBS processing only.)",
      "        MAX2KELD E:\\GAMES C:\\LIST\\FILES.BBS D:\\NEWLIST\\FILES.XXX",
      "",
      "Use only different infile and outfile names, or different paths.",
      "",
  };
}

namespace {

// The program's screen: lines one after the other, and the line and file
// counters, which stay on one screen line of a terminal.
struct Screen {
  std::ostream& out;
  bool inPlace;
  // The latest counter texts, kept so that EndCounters can print them when they were not shown
  // along the way.
  std::string lineCounter, fileCounter;
};

void ShowLine(Screen& screen, std::string_view text) {
  screen.out << text << '\n';
}

// A null fileCounter leaves the last file name standing while the line number moves on. The
// carriage return erases nothing, so the texts must bring their own trailing blanks to cover
// longer ones before them.
void ShowCounters(Screen& screen, const std::string& lineCounter,
                  const std::string* fileCounter) {
  screen.lineCounter = lineCounter;
  if (fileCounter) screen.fileCounter = *fileCounter;
  if (screen.inPlace) {
    screen.out << '\r' << screen.lineCounter << screen.fileCounter;
  }
}

// On a terminal this only leaves the counter line. Otherwise the final counters are printed here
// once, so redirected output gets at most two lines instead of one per input line.
void EndCounters(Screen& screen) {
  if (screen.inPlace) {
    screen.out << '\n';
  } else {
    if (!screen.lineCounter.empty()) ShowLine(screen, screen.lineCounter);
    if (!screen.fileCounter.empty()) ShowLine(screen, screen.fileCounter);
  }
  screen.out.flush();
}

void ShowTitle(Screen& screen) {
  ShowLine(screen, "");
  ShowLine(screen,
           "    MAX2KELD - name-and-description list converter for the "
           "KELD-Rom Door");
  ShowLine(screen,
           "    Adds each file's size from the zip path and today's date");
}

void ShowHelp(Screen& screen) {
  for (const auto& line : Max2keldHelp()) ShowLine(screen, line);
}

// The same file by identity (device and inode), whatever its names: on
// this host max.bbs and MAX.BBS are two files, while a link or another
// path to the infile is the infile.
bool SameFile(const std::string& a, const std::string& b) {
  return SameHostFile(a, b);
}

}  // namespace

int RunMax2keld(const std::vector<std::string>& args, const Clock& clock,
                std::ostream& out, std::ostream& messages, bool inPlace,
                const std::string& homeDir) {
  Screen screen{out, inPlace, "", ""};
  ShowTitle(screen);
  // The help asked for is an answer; the help for no arguments is a
  // command line that went wrong (a script's empty variable).
  const bool asked =
      args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
  if (args.empty() || asked) {
    ShowHelp(screen);
    return asked ? 0 : 1;
  }
  if (args.size() != 3) {
    ShowHelp(screen);
    messages << "max2keld: " << (args.size() < 3 ? "missing" : "too many")
             << " arguments: zip_path, infile and outfile are needed\n";
    return 1;
  }
  const std::string zipPath = TrimText(args[0]);
  const std::string inFile = TrimText(args[1]);
  const std::string outFile = TrimText(args[2]);
  // Drive paths ("E:\BBSUTIL") are the drive map's of HOST.CFG, as for
  // every program of the suite; the screen names them as typed.
  HostSettings settings;
  std::string error;
  if (!LoadHostSettings(homeDir, settings, &error)) {
    messages << "max2keld: " << error << '\n';
    return 1;
  }
  for (const auto& w : settings.warnings) messages << "max2keld: " << w << '\n';
  auto hostPath = [&](const std::string& path) {
    HostPath p = ResolveDosPath(settings, path);
    if (!p.ok) {
      messages << "max2keld: " << p.error << '\n';
      return std::string();
    }
    return p.path;
  };
  const std::string zipHost = hostPath(zipPath);
  const std::string inHost = hostPath(inFile);
  const std::string outHost = outFile.empty() ? "" : hostPath(outFile);
  // The same list as input and output would have the list converted into
  // itself.
  // An outfile on a drive HOST.CFG does not map (said above) is no
  // outfile either.
  if (outFile.empty() || outHost.empty() || SameFile(inHost, outHost)) {
    ShowHelp(screen);
    if (!outHost.empty()) {
      messages << "max2keld: " << inFile
               << ": infile and outfile are the same file\n";
    }
    return 1;
  }

  std::error_code ec;
  ZipDirectory zip;
  std::string image, inside;
  const bool wildcard = zipPath.find_first_of("?*") != std::string::npos;
  if (wildcard) error = zipPath + ": a zip path takes no wildcards";
  if (wildcard || zipHost.empty() ||
      !(fs::is_directory(zipHost, ec) ||
        SplitImagePath(zipHost, image, inside)) ||
      !LoadZipDirectory(zipHost, zip, &error)) {
    ShowLine(screen, "");
    ShowLine(screen, "");
    ShowLine(screen, "Can't find " + zipPath + " path.");
    if (!error.empty()) {
      messages << "max2keld: " << error << '\n';
    } else if (!zipHost.empty()) {
      messages << "max2keld: " << zipPath
               << (zipHost != zipPath ? " (" + zipHost + ")" : "")
               << ": no such directory\n";
    }
    return 1;
  }
  // The list is read a line at a time and each line written as it is
  // converted: what the program holds is the zip path's table and the
  // line at hand, never the list.
  LineReader in;
  const bool opened = !inHost.empty() && OpenLineReader(inHost, in, true);
  if (!opened || OpenedFileSize(in.fd) == 0) {
    if (opened) CloseLineReader(in);
    ShowLine(screen, "");
    ShowLine(screen, "");
    ShowLine(screen,
             "Can't find " + inFile + " - try to specify path and file name.");
    return 1;
  }
  LineWriter outList;
  if (!OpenLineAppender(outHost, outList)) {
    messages << "max2keld: " << outFile
             << ": cannot write the list: " << std::strerror(errno) << '\n';
    CloseLineReader(in);
    return 1;
  }

  ShowLine(screen, "");
  ShowLine(screen, "Converting...");
  ShowLine(screen, "FilePath: " + zipPath);
  ShowLine(screen, "InFile  : " + inFile);
  ShowLine(screen, "OutFile : " + outFile);
  ShowLine(screen, "");
  const std::string today = ConversionDate(clock);
  ConvertedList list;
  MaxState state;
  std::string line, output, name, problem, file;
  bool entry = false;
  while (NextLine(in, line)) {
    const bool written = ConvertNextLine(line, zip, today, inFile, state, list,
                                         output, name, problem, entry);
    if (entry) file = "File: " + name + std::string(10, ' ');
    ShowCounters(screen,
                 "Line: " + NumberText(static_cast<double>(list.lines)) +
                     std::string(7, ' '),
                 entry ? &file : nullptr);
    if (!problem.empty()) messages << problem << '\n';
    if (written) WriteLine(outList, output);
  }
  const int readError = in.error;
  CloseLineReader(in);
  EndCounters(screen);
  const bool wrote = CloseLineWriter(outList);
  const int writeError = errno;
  ListTally tally;
  tally.lines = list.lines;
  tally.written = list.written;
  tally.fileEntries = list.entries;
  tally.withProblems = list.entriesWithProblems;
  tally.roundedSizes = list.roundedSizes;
  for (const auto& report : ListReportLines(inFile, tally, list.dropped))
    messages << report << '\n';
  int exitCode = 0;
  if (readError != 0) {
    messages << "max2keld: " << inFile
             << ": cannot read the list: " << std::strerror(readError) << '\n';
    exitCode = 1;
  }
  if (!wrote) {
    messages << "max2keld: " << outFile
             << ": cannot write the list: " << std::strerror(writeError)
             << '\n';
    exitCode = 1;
  }
  ShowLine(screen, "");
  ShowLine(screen,
           "Total Lines/Files: " + NumberText(static_cast<double>(list.lines)) +
               "/" + NumberText(static_cast<double>(list.entries)));
  ShowLine(screen, "");
  ShowLine(screen, "End.");
  out.flush();
  return exitCode;
}

}  // namespace keld
