#include "tools/lstfix/lstfix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <system_error>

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

const std::string kContinuationIndent(33, ' ');
constexpr size_t kLineWidth = 79;

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The text of a continuation line.  After a "|" one blank belongs to the
// marker ("| more text"); a second blank is indentation and stays.  A text
// glued to the marker ("|more") keeps its first letter.
std::string ContinuationText(std::string_view line) {
  size_t bar = line.find('|');
  if (bar == std::string_view::npos) return TrimText(line);
  size_t from = bar + 1;
  if (from < line.size() && line[from] == ' ') ++from;
  return std::string(line.substr(from));
}

}  // namespace

bool CleanListLine(std::string_view line, CleanState& state,
                   std::string& output, std::string& problem) {
  output.clear();
  problem.clear();
  // A line of blanks is as empty as an empty one; written out it would
  // only be a blank description line.
  if (TrimText(line).empty()) return false;

  std::string head = TrimRight(Left(line, 12));
  if (head.empty()) {
    if (state.skipContinuation) return false;
    output = Left(kContinuationIndent + ContinuationText(line), kLineWidth);
    return true;
  }
  // Area headers, comments and files of other types have no place in the
  // door's list.
  if (!HasListedType(head)) return false;
  state.skipContinuation = false;

  size_t nameEnd = head.find(' ');
  std::string name = UpperCase(head.substr(0, nameEnd));
  if (name.empty()) problem = "no file name in column 1";
  output = FixedWidth(name, 14);

  size_t lineBlank = line.find(' ');
  std::string rest =
      lineBlank == std::string_view::npos ? "" : TrimLeft(line.substr(lineBlank + 1));
  size_t sizeEnd = rest.find(' ');
  std::string size = rest.substr(0, sizeEnd);
  size.erase(std::remove(size.begin(), size.end(), ','), size.end());
  if (size.empty()) {
    if (problem.empty()) problem = "no size, date or description after the file name";
  } else if (!AllDigits(size)) {
    if (problem.empty()) problem = "size \"" + size + "\" is not a number";
  } else if (sizeEnd == std::string::npos && problem.empty()) {
    problem = "no date or description after the size";
  } else if (size.size() > 7 && problem.empty()) {
    problem = "size " + size + " is longer than 7 digits; its last 7 are kept";
  }
  // The size column holds 7 digits; a longer size keeps its last 7.
  output += Right(std::string(7, ' ') + size, 7) + "  ";

  rest = sizeEnd == std::string::npos ? "" : TrimLeft(rest.substr(sizeEnd));
  output += FixedWidth(Left(rest, 8), 8) + "  ";
  output += TrimLeft(Mid(rest, 10));
  return true;
}

namespace {

CleanedList CleanListData(std::string_view data, const std::string& name,
                          const std::function<void(size_t)>& progress) {
  if (!data.empty() && data.back() == '\x1a') data.remove_suffix(1);
  CleanedList result;
  CleanState state;
  std::string output, problem;
  for (const auto& line : SplitLines(data)) {
    ++result.lines;
    if (progress) progress(result.lines);
    bool written = CleanListLine(line, state, output, problem);
    if (!problem.empty()) {
      result.problems.push_back(name + ":" + std::to_string(result.lines) +
                                ": " + problem);
    }
    if (!written) continue;
    result.data += output;
    result.data += "\r\n";
    ++result.entries;
  }
  return result;
}

}  // namespace

CleanedList CleanListData(std::string_view data, const std::string& name) {
  return CleanListData(data, name, {});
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
  ShowLine(screen, "    Fits CD-ROM file lists into the door's fixed-column format");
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

// Converts one list and appends it to the output.  `wipe` follows the
// paths so that a shorter name covers a longer one shown before it.
bool ConvertList(const std::string& inPath, const std::string& outPath,
                 const std::string& counterLabel, const std::string& wipe,
                 Screen& screen, std::ostream& messages) {
  std::string data;
  if (!ReadWholeFile(inPath, data)) {
    messages << "lstfix: " << inPath << ": cannot read the list: "
             << SystemMessage() << '\n';
    return false;
  }
  ShowLine(screen, "Converting...");
  ShowLine(screen, "InFile  : " + inPath + wipe);
  ShowLine(screen, "OutFile : " + outPath + wipe);
  ShowLine(screen, "");
  CleanedList list = CleanListData(data, inPath, [&](size_t line) {
    ShowCounter(screen, counterLabel + NumberText(static_cast<double>(line)) +
                            std::string(7, ' '));
  });
  EndCounter(screen);
  for (const auto& problem : list.problems) messages << problem << '\n';
  if (!AppendToFile(outPath, list.data)) {
    messages << "lstfix: " << outPath << ": cannot write the list: "
             << SystemMessage() << '\n';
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
    if (!ConvertList(JoinPath(inDir, name), JoinPath(outDir, name), "Line: ",
                     wipe, screen, messages)) {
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
  if (args.empty()) {
    for (const auto& line : LstfixHelp()) ShowLine(screen, line);
    return 0;
  }
  if (args.size() == 1) {
    messages << "lstfix: an outfile or output directory must follow "
             << args[0] << "\n";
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
