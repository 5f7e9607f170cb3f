// The benchmark's data, made fresh for every run of bench/run:
//
//   keld_bench_data browse-list FILE LINES
//       a file list in the door's fixed columns (every fifth line a
//       continuation line), as the file list browser pages through it
//   keld_bench_data search-lists LISTDIR COUNT LINES NEEDLE EVERY DATFILE
//                                CDNAME FINGERPRINT DOSLISTDIR
//       COUNT lists DIR0001.LST .. in LISTDIR of LINES lines in all, the
//       CD's directory file naming them; every EVERY-th file line carries
//       NEEDLE in its description.  Prints how many lines carry it.
//   keld_bench_data files-bbs FILE LINES
//       a FILES.BBS as CD collections ship it: area headers, blank lines,
//       sizes with thousands separators, "|" continuation lines, files of
//       types the cleaner drops
//   keld_bench_data max-list FILE ZIPDIR ENTRIES
//       a name-and-description list of ENTRIES files and, for each, a
//       sparse file of a few kilobytes in ZIPDIR (no disk blocks spent)
//   keld_bench_data max-names FILE ENTRIES LINES
//       a name-and-description list of LINES lines naming the ENTRIES
//       files max-list made (in turn, each tenth a file that is not there),
//       a quarter of the entries with a continuation line
//   keld_bench_data blob FILE MEGABYTES
//       pseudo-random bytes that no file system can make sparse
//   keld_bench_data members DIR COUNT MEGABYTES
//       COUNT sparse files of MEGABYTES in all, the members of an archive
//
// Everything comes from one fixed pseudo-random sequence, so two runs
// make the same bytes.  Lines end in CR LF like the lists of a DOS board.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sequence.h"

namespace {

keld::bench::Sequence sequence(0x2545F4914F6CDD1Dull);

uint64_t Next() { return sequence.Next(); }

size_t Pick(size_t n) { return static_cast<size_t>(Next() % n); }

const char* const kWords[] = {
    "game",     "utility", "editor",   "version",  "shareware", "arcade",
    "disk",     "manager", "graphics", "viewer",   "sound",     "player",
    "music",    "tracker", "printer",  "driver",   "font",      "collection",
    "chess",    "board",   "card",     "puzzle",   "adventure", "text",
    "BBS",      "door",    "modem",    "terminal", "archive",   "compress",
    "menu",     "system",  "memory",   "tester",   "clock",     "calendar",
    "database", "address", "book",     "recipe",   "finance",   "tax",
    "virus",    "scanner", "backup",   "restore",  "DOS",       "Windows",
    "VGA",      "EGA",     "demo",     "intro",    "picture",   "image",
};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

const char* const kTypes[] = {"ZIP", "ZIP", "ZIP", "ARJ", "LHA",
                              "EXE", "GIF", "MOD", "DOC", "RAR"};

std::string Words(size_t minLength) {
  std::string text;
  while (text.size() < minLength) {
    if (!text.empty()) text += ' ';
    text += kWords[Pick(kWordCount)];
  }
  return text;
}

std::string FileName(size_t n) {
  char name[16];
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::snprintf(name, sizeof name, "%c%c%05zu.%s", letters[Pick(26)],
                letters[Pick(26)], n % 100000, kTypes[Pick(10)]);
  return name;
}

std::string Date() {
  char date[16];
  std::snprintf(date, sizeof date, "%02zu-%02zu-%02zu", 1 + Pick(12),
                1 + Pick(28), 90 + Pick(10));
  return date;
}

// A line of the door's fixed-column list: name 1-12, size 15-21, date
// 24-31, description from 34.
std::string ListLine(const std::string& name, size_t size,
                     const std::string& description) {
  char line[160];
  std::snprintf(line, sizeof line, "%-12s  %7zu  %s  %s", name.c_str(), size,
                Date().c_str(), description.c_str());
  return line;
}

struct Output {
  std::FILE* file = nullptr;
  explicit Output(const std::string& path) {
    file = std::fopen(path.c_str(), "wb");
    if (!file) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  void Line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fwrite("\r\n", 1, 2, file);
  }
  ~Output() {
    if (std::fclose(file) != 0) {
      std::perror("write");
      std::exit(1);
    }
  }
};

void MakeSparse(const std::string& path, off_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0 || close(fd) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

long Number(const char* text) { return std::strtol(text, nullptr, 10); }

int BrowseList(const std::string& path, long lines) {
  Output out(path);
  for (long n = 0; n < lines; ++n) {
    if (n % 5 == 4)
      out.Line(std::string(33, ' ') + Words(30));
    else
      out.Line(ListLine(FileName(static_cast<size_t>(n)), 1000 + Pick(900000),
                        Words(40).substr(0, 46)));
  }
  return 0;
}

int SearchLists(char** argv) {
  const std::string dir = argv[0];
  const long count = Number(argv[1]);
  const long lines = Number(argv[2]);
  const std::string needle = argv[3];
  const long every = Number(argv[4]);
  Output dat(argv[5]);
  dat.Line(std::string(argv[6]) + "*CD*" + argv[7] + "*" + argv[8]);
  long matches = 0, fileLines = 0, written = 0;
  for (long k = 1; k <= count; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "DIR%04ld.LST", k);
    dat.Line(std::string(name) + ",AREA" + std::to_string(k) + ",Area " +
             std::to_string(k) + " " + Words(12));
    Output list(dir + "/" + name);
    const long share = lines * k / count - written;
    for (long n = 0; n < share; ++n) {
      if (n % 6 == 5) {
        list.Line(std::string(33, ' ') + Words(30));
        continue;
      }
      std::string description = Words(40).substr(0, 40);
      if (++fileLines % every == 0) {
        description = description.substr(0, 30) + " " + needle;
        ++matches;
      }
      list.Line(ListLine(FileName(static_cast<size_t>(written + n)),
                         1000 + Pick(900000), description));
    }
    written += share;
  }
  std::printf("%ld\n", matches);
  return 0;
}

int FilesBbs(const std::string& path, long lines) {
  Output out(path);
  long n = 0;
  while (n < lines) {
    const size_t kind = Pick(100);
    if (kind < 2) {
      out.Line("");
      out.Line("=== " + Words(20) + " ===");
      n += 2;
    } else if (kind < 5) {
      out.Line(FileName(static_cast<size_t>(n)).substr(0, 8) + ".TXT" +
               "      1,024  " + Date() + "  " + Words(30));
      ++n;
    } else {
      const size_t size = 1000 + Pick(9000000);
      char sizeText[16];
      if (size >= 1000000)
        std::snprintf(sizeText, sizeof sizeText, "%zu,%03zu,%03zu",
                      size / 1000000, size / 1000 % 1000, size % 1000);
      else
        std::snprintf(sizeText, sizeof sizeText, "%zu,%03zu", size / 1000,
                      size % 1000);
      char line[200];
      std::snprintf(line, sizeof line, "%-12s %9s  %s  %s",
                    FileName(static_cast<size_t>(n)).c_str(), sizeText,
                    Date().c_str(), Words(40).c_str());
      out.Line(line);
      ++n;
      for (size_t c = Pick(3); c > 0 && n < lines; --c, ++n)
        out.Line(std::string(31, ' ') + "| " + Words(35));
    }
  }
  return 0;
}

int MaxList(const std::string& path, const std::string& zipDir, long entries) {
  Output out(path);
  for (long n = 0; n < entries; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "F%06ld.ZIP", n);
    MakeSparse(zipDir + "/" + name, static_cast<off_t>(1000 + Pick(900000)));
    out.Line(std::string(name) + "  " + Words(50));
    if (Pick(4) == 0) out.Line("  " + Words(40));
  }
  return 0;
}

int MaxNames(const std::string& path, long entries, long lines) {
  Output out(path);
  for (long n = 0; n < lines; ++n) {
    char name[32];
    if (n % 10 == 9)
      std::snprintf(name, sizeof name, "G%06ld.ZIP", n % 1000000);
    else
      std::snprintf(name, sizeof name, "F%06ld.ZIP", n % entries);
    out.Line(std::string(name) + "  " + Words(50));
    if (Pick(4) == 0 && n + 1 < lines) {
      out.Line("  " + Words(40));
      ++n;
    }
  }
  return 0;
}

int Blob(const std::string& path, long megabytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    return 1;
  }
  std::vector<uint64_t> block(1 << 17);  // 1 MB
  for (long m = 0; m < megabytes; ++m) {
    for (uint64_t& word : block) word = Next();
    if (std::fwrite(block.data(), 8, block.size(), file) != block.size()) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return std::fclose(file) == 0 ? 0 : 1;
}

int Members(const std::string& dir, long count, long megabytes) {
  const off_t each = static_cast<off_t>(megabytes) * 1048576 / count;
  for (long k = 1; k <= count; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/M%05ld.DAT", k);
    MakeSparse(dir + name, each);
  }
  return 0;
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: keld_bench_data browse-list|search-lists|files-bbs|"
      "max-list|max-names|blob|members ARGS (see the source's header)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string what = argv[1];
  if (what == "browse-list" && argc == 4)
    return BrowseList(argv[2], Number(argv[3]));
  if (what == "search-lists" && argc == 11) return SearchLists(argv + 2);
  if (what == "files-bbs" && argc == 4)
    return FilesBbs(argv[2], Number(argv[3]));
  if (what == "max-list" && argc == 5)
    return MaxList(argv[2], argv[3], Number(argv[4]));
  if (what == "max-names" && argc == 5)
    return MaxNames(argv[2], Number(argv[3]), Number(argv[4]));
  if (what == "blob" && argc == 4) return Blob(argv[2], Number(argv[3]));
  if (what == "members" && argc == 5)
    return Members(argv[2], Number(argv[3]), Number(argv[4]));
  return Usage();
}
