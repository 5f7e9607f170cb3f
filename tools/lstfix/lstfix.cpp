#include "tools/lstfix/lstfix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "common/text/line_stream.h"
#include "common/text/list_size.h"
#include "common/text/text.h"

namespace keld {

namespace fs = std::filesystem;

const std::vector<std::string> kListedFileTypes = {
    "ZIP", "GIF", "MOD", "WAV", "VOC", "ARJ", "LHA", "RAR", "PRG",
    "EXE", "DOC", "JPG", "COM", "DLL", "PIF", "FLY", "SYS", "BAT"};

bool HasListedType(std::string_view head) {
  std::string upper = UpperCase(head);
  for (const auto& type : kListedFileTypes) {
    if (upper.find("." + type) != std::string::npos) return true;
  }
  return false;
}

bool IsArchiveFileName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  for (const auto& type : kListedFileTypes) {
    if (EqualsNoCase(ext, type)) return true;
  }
  return false;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes a DOS file name may hold (CP437 letters above 127 included).
bool FileNameByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c))
    return true;
  return std::string_view("!#$%&'()-@^_`{}~.").find(c) !=
         std::string_view::npos;
}

// A word that can be a DOS file name: name bytes only, at least one
// letter or digit.  Area headers ("---", "=== Games ===", "Area:") are
// none.
bool LooksLikeFileName(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), FileNameByte) &&
         std::any_of(word.begin(), word.end(), [](char c) {
           const unsigned char u = static_cast<unsigned char>(c);
           return u >= 128 || std::isalnum(u);
         });
}

const std::string kContinuationIndent(33, ' ');
constexpr size_t kLineWidth = 79;
constexpr size_t kNameWidth = 12;
// A line indented this far carries no file name: the name column is
// blank.
constexpr size_t kContinuationColumns = 12;

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// The line with each tab a blank: a list's columns are found by words,
// and a tab between them separates them as a blank does.
std::string TabsToBlanks(std::string_view line) {
  std::string blanks(line);
  std::replace(blanks.begin(), blanks.end(), '\t', ' ');
  return blanks;
}

// The first word of `text` (up to a blank); `text` keeps the rest without
// its leading blanks.
std::string_view NextWord(std::string_view& text) {
  size_t end = text.find(' ');
  std::string_view word = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  size_t next = text.find_first_not_of(' ');
  text =
      next == std::string_view::npos ? std::string_view() : text.substr(next);
  return word;
}

// A size word: digits, with or without thousands separators.
bool SizeWord(std::string_view word, std::string& digits) {
  digits.clear();
  for (char c : word) {
    if (c != ',') digits += c;
  }
  return AllDigits(digits) && word.front() != ',';
}

// A date word: month and day of one or two digits and a year of two or
// four, each pair of fields joined by "-", "/" or ".".  `date` is the
// column's 8 characters: two-digit month and day, the separators as they
// stood, the year's last two digits.
bool DateWord(std::string_view word, std::string& date) {
  std::string fields[3];
  std::string separators;
  size_t field = 0;
  for (char c : word) {
    if (IsDigit(c)) {
      fields[field] += c;
    } else if ((c == '-' || c == '/' || c == '.') && field < 2 &&
               !fields[field].empty()) {
      separators += c;
      ++field;
    } else {
      return false;
    }
  }
  if (field != 2 || fields[0].size() > 2 || fields[1].size() > 2 ||
      fields[1].empty() || (fields[2].size() != 2 && fields[2].size() != 4))
    return false;
  for (int i = 0; i < 2; ++i) {
    if (fields[i].size() == 1) fields[i] = "0" + fields[i];
  }
  date = fields[0] + separators[0] + fields[1] + separators[1] +
         fields[2].substr(fields[2].size() - 2);
  return true;
}

// The size column for a size word's digits; `problem` is set when the
// size is larger than the column can hold.
std::string SizeColumn(const std::string& digits, std::string& problem) {
  const std::string value =
      digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  int64_t size = kListSizeLargest + 1;
  if (value.size() <= 15) size = std::stoll(value);
  if (size > kListSizeLargest && problem.empty()) {
    problem = "size " + value + " is larger than the size column holds; " +
              "written as " + TrimText(ListSizeText(kListSizeLargest)) + " (" +
              std::to_string(kListSizeLargest) + ")";
  }
  return ListSizeText(size);
}

// The text of a continuation line.  After a leading "|" one blank belongs
// to the marker ("| more text"); a second blank is indentation and stays.
// A text glued to the marker ("|more") keeps its first letter.
std::string ContinuationText(std::string_view line) {
  std::string text = TrimLeft(line);
  if (text.empty() || text[0] != '|') return TrimRight(text);
  size_t from = 1;
  if (from < text.size() && text[from] == ' ') ++from;
  return text.substr(from);
}

// The entry columns after the name: size, date and description of the
// words after it.  `problem` says what was missing.
std::string EntryColumns(std::string_view rest, std::string& problem) {
  const std::string blankSize(7, ' '), blankDate(8, ' ');
  std::string digits, date;
  std::string_view afterFirst = rest;
  const std::string_view first = NextWord(afterFirst);
  std::string_view afterSecond = afterFirst;
  const std::string_view second = NextWord(afterSecond);
  std::string size = blankSize, description;
  date = blankDate;

  auto note = [&](const std::string& what) {
    if (problem.empty()) problem = what;
  };
  std::string secondDate;
  if (first.empty()) {
    note("no size, date or description after the file name");
  } else if (SizeWord(first, digits) || LargeListSizeValue(first) >= 0) {
    // A large size as the tools write it ("12057K", "2048M", or "#7CLZI"
    // of earlier lists) is read back and written in today's form.
    const int64_t large = LargeListSizeValue(first);
    size = large >= 0 ? ListSizeText(large) : SizeColumn(digits, problem);
    if (second.empty()) {
      note("no date or description after the size");
    } else if (DateWord(second, date)) {
      description = std::string(afterSecond);
    } else {
      date = blankDate;
      note("no date after the size; date column left blank");
      description = std::string(afterFirst);
    }
  } else if (DateWord(first, date)) {
    note("no size before the date; size column left blank");
    description = std::string(afterFirst);
  } else if (!second.empty() && DateWord(second, secondDate)) {
    note("size \"" + std::string(first) + "\" is not a number");
    date = secondDate;
    description = std::string(afterSecond);
  } else {
    note(
        "no size or date after the file name; the rest is taken as the "
        "description");
    description = std::string(rest);
  }
  return size + "  " + date + "  " + description;
}

}  // namespace

ListLineKind CleanListLine(std::string_view rawLine, CleanState& state,
                           std::string& output, std::string& problem) {
  output.clear();
  problem.clear();
  const bool tabIndented =
      rawLine.find('\t') < rawLine.find_first_not_of(" \t");
  const std::string line = TabsToBlanks(rawLine);
  const size_t textAt = line.find_first_not_of(' ');
  // A line of blanks is as empty as an empty one; written out it would
  // only be a blank description line.  It also ends the entry above: a
  // text after it is no part of that file's description.
  if (textAt == std::string::npos) {
    state.entryAbove = false;
    return ListLineKind::kEmpty;
  }
  if (tabIndented || textAt >= kContinuationColumns || line[textAt] == '|') {
    // A continuation of a dropped entry, or one after an empty or a
    // header line, would tell the file above something about another.
    if (!state.entryAbove) return ListLineKind::kOrphan;
    output = Left(kContinuationIndent + ContinuationText(line), kLineWidth);
    return ListLineKind::kContinuation;
  }

  state.entryAbove = false;
  std::string_view rest = std::string_view(line).substr(textAt);
  const std::string_view word = NextWord(rest);
  std::string digits;
  std::string_view afterWord = rest;
  const std::string_view next = NextWord(afterWord);
  if (!LooksLikeFileName(word)) return ListLineKind::kHeader;
  // Area headers, comments and files of other types have no place in the
  // door's list.
  if (!HasListedType(word)) {
    const bool fileLike =
        word.find('.') != std::string_view::npos || SizeWord(next, digits);
    return fileLike ? ListLineKind::kOtherType : ListLineKind::kHeader;
  }
  // The door reads the name from columns 1-12: a longer one would name
  // another file.
  if (word.size() > kNameWidth) return ListLineKind::kLongName;
  if (textAt > 0) {
    problem = "file name not in column 1; taken from column " +
              std::to_string(textAt + 1);
  }
  state.entryAbove = true;
  output = FixedWidth(UpperCase(word), 14) + EntryColumns(rest, problem);
  return ListLineKind::kEntry;
}

namespace {

const char* DroppedKindText(ListLineKind kind) {
  switch (kind) {
    case ListLineKind::kEmpty:
      return "empty lines";
    case ListLineKind::kHeader:
      return "headers and comments (no file name first)";
    case ListLineKind::kOtherType:
      return "files of types outside the list";
    case ListLineKind::kLongName:
      return "file names longer than 12 characters";
    case ListLineKind::kOrphan:
      return "continuation lines without their entry above them";
    default:
      return "";
  }
}

// One input line of a list into the run's tallies; true, with `output`
// set, when the line is written.  `problem` is the line's message, if any.
bool CleanNextLine(std::string_view line, const std::string& name,
                   CleanState& state, CleanedList& result, std::string& output,
                   std::string& problem) {
  ++result.lines;
  ListLineKind kind = CleanListLine(line, state, output, problem);
  if (!problem.empty()) {
    problem = name + ":" + std::to_string(result.lines) + ": " + problem;
    ++result.problemLines;
  }
  if (kind != ListLineKind::kEntry && kind != ListLineKind::kContinuation) {
    result.dropped.Add(DroppedKindText(kind), name, result.lines, line,
                       kind != ListLineKind::kEmpty);
    return false;
  }
  if (kind == ListLineKind::kEntry) {
    ++result.fileEntries;
    CountRoundedSize(output, result.roundedSizes);
  }
  ++result.entries;
  return true;
}

}  // namespace

CleanedList CleanListData(std::string_view data, const std::string& name) {
  if (!data.empty() && data.back() == '\x1a') data.remove_suffix(1);
  CleanedList result;
  CleanState state;
  std::string output, problem;
  for (const auto& line : SplitLines(data)) {
    const bool written =
        CleanNextLine(line, name, state, result, output, problem);
    if (!problem.empty()) result.problems.push_back(problem);
    if (!written) continue;
    result.data += output;
    result.data += "\r\n";
  }
  return result;
}

std::vector<std::string> CleanReport(const CleanedList& list,
                                     const std::string& name) {
  ListTally tally;
  tally.lines = list.lines;
  tally.written = list.entries;
  tally.fileEntries = list.fileEntries;
  tally.withProblems = list.problemLines;
  tally.roundedSizes = list.roundedSizes;
  return ListReportLines(name, tally, list.dropped);
}

bool FindListFiles(const std::string& directory,
                   std::vector<std::string>& names, std::string* error) {
  names.clear();
  std::error_code ec;
  fs::directory_iterator it(directory, ec), end;
  if (ec) {
    if (error) *error = directory + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Dot files are the hidden files of this host; a directory listing
    // would not show them either.
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    if (IsArchiveFileName(name)) continue;
    names.push_back(name);
  }
  if (ec) {
    if (error) *error = directory + ": " + ec.message();
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

std::vector<std::string> LstfixHelp() {
  return {
      "",
      "LSTFIX takes the place of the list fixer of earlier KELD-Rom Door "
      "releases.",
      "",
      "Converts single & multi-line description FILES.BBS for using with "
      "KELD-Rom ",
      "Door. Filters pipe-line char ('|') from FILES.BBS, empty lines, (if "
      "exist) ",
      "commas ('1,234,567') from file size and area-headers. LSTFIX recognize "
      "your ",
      "messy-FILES.BBS and fits it for using with KELD-Rom Door. ",
      "",
      "Convert all of yours FILES.BBS if you want your KELD works fine. ",
      "",
      "Convention: [file_name] starts at col.:  1, lenght: 12, space: 2 chr.",
      "            [file_size] ..............: 15, ......:  7, .....: 2 chr.",
      "            [file_date] ..............: 24, ......:  8, .....: 2 chr.",
      "            [file_desc] ..............: 34, ......: 46 characters.",
      "Sizes of 10,000,000 bytes and more: kibibytes, rounded up (12057K = "
      "12057 x",
      "1024 bytes), or mebibytes where those do not fit (2048M).",
      "",
      "Syntax: LSTFIX infile outfile         (Single file processing)",
      "Syntax: LSTFIX D:\\CD\\MGAM\\*.* D:\\TEST (Multi file proc.: use diff. "
      "paths !)",
      "",
  };
}

namespace {

// The program's screen: lines one after the other, and the line counter,
// which stays on one screen line of a terminal.
struct Screen {
  std::ostream& out;
  bool inPlace;
  std::string counter;
};

void ShowLine(Screen& screen, std::string_view text) {
  screen.out << text << '\n';
}

void ShowCounter(Screen& screen, const std::string& text) {
  if (screen.inPlace) {
    screen.out << '\r' << text;
  } else {
    screen.counter = text;
  }
}

void EndCounter(Screen& screen) {
  if (screen.inPlace) {
    screen.out << '\n';
  } else if (!screen.counter.empty()) {
    screen.out << screen.counter << '\n';
  }
  screen.counter.clear();
  screen.out.flush();
}

void ShowTitle(Screen& screen) {
  ShowLine(screen, "");
  ShowLine(screen, "    LSTFIX - FILES.BBS list cleaner for the KELD-Rom Door");
  ShowLine(screen,
           "    Fits CD-ROM file lists into the door's fixed-column format");
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::string SystemMessage() { return std::strerror(errno); }

// Converts one list and appends it to the output, a line at a time: what
// it holds is the line at hand, never the list.  `wipe` follows the paths
// so that a shorter name covers a longer one shown before it.
bool ConvertList(const std::string& inPath, const std::string& outPath,
                 const std::string& counterLabel, const std::string& wipe,
                 Screen& screen, std::ostream& messages) {
  LineReader in;
  if (!OpenLineReader(inPath, in, true)) {
    messages << "lstfix: " << inPath
             << ": cannot read the list: " << SystemMessage() << '\n';
    return false;
  }
  LineWriter out;
  if (!OpenLineAppender(outPath, out)) {
    messages << "lstfix: " << outPath
             << ": cannot write the list: " << SystemMessage() << '\n';
    CloseLineReader(in);
    return false;
  }
  ShowLine(screen, "Converting...");
  ShowLine(screen, "InFile  : " + inPath + wipe);
  ShowLine(screen, "OutFile : " + outPath + wipe);
  ShowLine(screen, "");
  CleanedList list;
  CleanState state;
  std::string line, output, problem;
  while (NextLine(in, line)) {
    const bool written =
        CleanNextLine(line, inPath, state, list, output, problem);
    ShowCounter(screen, counterLabel +
                            NumberText(static_cast<double>(list.lines)) +
                            std::string(7, ' '));
    if (!problem.empty()) messages << problem << '\n';
    if (written) WriteLine(out, output);
  }
  const int readError = in.error;
  CloseLineReader(in);
  EndCounter(screen);
  const bool wrote = CloseLineWriter(out);
  const int writeError = errno;
  for (const auto& report : CleanReport(list, inPath))
    messages << report << '\n';
  if (readError != 0) {
    messages << "lstfix: " << inPath
             << ": cannot read the list: " << std::strerror(readError) << '\n';
    return false;
  }
  if (!wrote) {
    messages << "lstfix: " << outPath
             << ": cannot write the list: " << std::strerror(writeError)
             << '\n';
    return false;
  }
  return true;
}

int CleanOneList(const std::string& inPath, const std::string& outPath,
                 Screen& screen, std::ostream& messages) {
  if (SameFile(inPath, outPath)) {
    messages << "lstfix: " << inPath
             << ": infile and outfile are the same file\n";
    return 1;
  }
  if (!ConvertList(inPath, outPath, "Lines: ", "", screen, messages)) return 1;
  return 0;
}

int CleanDirectory(const std::string& inDir, const std::string& outArg,
                   Screen& screen, std::ostream& messages) {
  std::string outDir = outArg;
  std::error_code ec;
  if (!fs::is_directory(inDir, ec)) {
    messages << "lstfix: " << inDir << ": no such directory\n";
    return 1;
  }
  if (!fs::is_directory(outDir, ec)) {
    messages << "lstfix: " << outDir << ": no such output directory\n";
    return 1;
  }
  // Converting into the input directory would append each list to itself.
  if (SameFile(inDir, outDir)) {
    messages << "lstfix: " << outDir
             << ": output directory is the input directory; use different "
                "paths\n";
    return 1;
  }
  std::vector<std::string> names;
  std::string error;
  if (!FindListFiles(inDir, names, &error)) {
    messages << "lstfix: " << error << '\n';
    return 1;
  }
  const std::string wipe(37, ' ');
  int exitCode = 0;
  for (const auto& name : names) {
    if (!ConvertList(JoinPath(inDir, name), JoinPath(outDir, name),
                     "Line: ", wipe, screen, messages)) {
      exitCode = 1;
    }
  }
  return exitCode;
}

// The input names a whole directory: "dir/*.*" (quoted, so that the shell
// leaves the pattern alone) or the directory itself.
bool DirectoryPattern(const std::string& input, std::string& directory) {
  if (input.size() >= 3 && input.compare(input.size() - 3, 3, "*.*") == 0) {
    directory = input.substr(0, input.size() - 3);
    if (directory.empty()) directory = "./";
    return true;
  }
  std::error_code ec;
  if (fs::is_directory(input, ec)) {
    directory = input;
    return true;
  }
  return false;
}

}  // namespace

int RunLstfix(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& messages, bool inPlace) {
  Screen screen{out, inPlace, ""};
  ShowTitle(screen);
  // The help asked for is an answer; the help for no arguments is a
  // command line that went wrong (a script's empty variable), so the
  // caller's script stops there.
  const bool asked =
      args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
  if (args.empty() || asked) {
    for (const auto& line : LstfixHelp()) ShowLine(screen, line);
    return asked ? 0 : 1;
  }
  if (args.size() == 1) {
    messages << "lstfix: an outfile or output directory must follow " << args[0]
             << "\n";
    return 1;
  }
  if (args.size() > 2) {
    messages << "lstfix: too many arguments; put a *.* pattern in quotes so "
                "that the shell leaves it alone\n";
    return 1;
  }
  ShowLine(screen, "");
  std::string inDir;
  int exitCode = DirectoryPattern(args[0], inDir)
                     ? CleanDirectory(inDir, args[1], screen, messages)
                     : CleanOneList(args[0], args[1], screen, messages);
  ShowLine(screen, "");
  ShowLine(screen, "End.");
  out.flush();
  return exitCode;
}

}  // namespace keld
