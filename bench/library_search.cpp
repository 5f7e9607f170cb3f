// The search of every CD through the library index, for bench/library:
//
//   keld_bench_library make HOME CDS LINES NEEDLE EVERY
//       a board of CDS off-line CDs (CDLIST.CFG, CD001.DAT .., ten lists
//       of LINES / 10 lines each per CD in LISTS\CDnnn, every fifth line
//       a continuation line); every EVERY-th file line carries NEEDLE in
//       its description, and the very last file line of the last CD the
//       text ZYXWVU.  Prints how many lines carry NEEDLE.
//   keld_bench_library index HOME CDS
//       builds the library index of the board as keldcat --index does
//       (each list in its own transaction) and prints
//       SECONDS INDEX_BYTES LIST_BYTES
//   keld_bench_library first HOME CDS TEXT
//       the door's search of every CD up to its first result page: the
//       CD list and directory files read, the search started (the lists'
//       files looked at), 14 matches taken.  Prints
//       CPU_SECONDS MAXRSS_KB MATCHES
//       (CPU of this process for exactly that work, user and system).
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/sequence.h"
#include "common/host/host_settings.h"
#include "common/listindex/library_index.h"
#include "common/listindex/library_walk.h"
#include "common/text/text.h"

namespace {

keld::bench::Sequence sequence(0x9E3779B97F4A7C15ull);
uint64_t Next() { return sequence.Next(); }

const char* const kWords[] = {
    "Astronomy", "Helper",   "version",  "utility", "for",       "the",
    "sysop",     "and",      "users",    "Pocket",  "Studio",    "Wizard",
    "Tools",     "Light",    "Kit",      "game",    "arcade",    "puzzle",
    "adventure", "strategy", "text",     "editor",  "viewer",    "player",
    "sound",     "music",    "graphics", "picture", "converter", "database",
    "address",   "book",     "calendar", "clock",   "disk",      "cache",
    "backup",    "archive",  "compress", "shell",   "menu",      "door",
    "modem",     "terminal", "fax",      "printer", "font",      "mouse"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

std::string Description(size_t length) {
  std::string d;
  while (d.size() < length) {
    if (!d.empty()) d += ' ';
    d += kWords[Next() % kWordCount];
  }
  return d.substr(0, length);
}

void Write(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

std::string Number(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(
             s.size() < static_cast<size_t>(width) ? width - s.size() : 0,
             '0') +
         s;
}

int Make(const std::string& home, int cds, long lines,
         const std::string& needle, long every) {
  Write(home + "/HOST.CFG", "C=" + home + "\n");
  std::string cdList;
  long fileLines = 0, carrying = 0;
  const long perList = lines / 10;
  for (int cd = 1; cd <= cds; ++cd) {
    const std::string name = "CD" + Number(cd, 3);
    cdList +=
        "#:\\,RL,Bench Disc " + std::to_string(cd) + "," + name + ".DAT,,\r\n";
    std::string dat = "Bench Disc " + std::to_string(cd) + "*CD*" +
                      std::to_string(cd) + "*C:\\LISTS\\" + name + "\r\n";
    for (int d = 1; d <= 10; ++d) {
      const std::string list = "DIR" + Number(d, 2) + ".LST";
      dat +=
          list + ",AREA" + Number(d, 2) + ",Area " + std::to_string(d) + "\r\n";
      std::string data;
      for (long i = 0; i < perList; ++i) {
        if (i % 5 == 4) {
          data += std::string(33, ' ') + Description(40) + "\r\n";
          continue;
        }
        ++fileLines;
        std::string description = Description(46);
        if (cd == cds && d == 10 && i == perList - 2)
          description = description.substr(0, 39) + " ZYXWVU";
        else if (fileLines % every == 0) {
          description =
              description.substr(0, 46 - needle.size() - 1) + " " + needle;
          ++carrying;
        }
        char line[128];
        std::snprintf(
            line, sizeof line, "%-12s  %7u  %02u-%02u-9%u  %s\r\n",
            ("F" + Number(static_cast<int>(Next() % 10000000), 7) + ".ZIP")
                .c_str(),
            static_cast<unsigned>(Next() % 9000000 + 1000),
            static_cast<unsigned>(Next() % 12 + 1),
            static_cast<unsigned>(Next() % 28 + 1),
            static_cast<unsigned>(Next() % 6 + 2), description.c_str());
        data += line;
      }
      Write(home + "/LISTS/" + name + "/" + list, data);
    }
    Write(home + "/" + name + ".DAT", dat);
  }
  Write(home + "/CDLIST.CFG", cdList);
  std::printf("%ld\n", carrying);
  return 0;
}

keld::HostSettings Settings(const std::string& home) {
  keld::HostSettings s;
  if (!keld::LoadHostSettings(home, s, nullptr)) std::exit(1);
  return s;
}

uint64_t Bytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int Index(const std::string& home, int cds) {
  const keld::HostSettings settings = Settings(home);
  const auto start = std::chrono::steady_clock::now();
  const keld::LibraryCatalogue c =
      keld::ReadLibraryCatalogue(settings, home + "/CDLIST.CFG", cds);
  keld::LibraryIndex index;
  std::string error;
  const std::string path = home + "/" + keld::kLibraryIndexFile;
  keld::IndexUpdateOptions options;
  options.waitForWriter = true;
  keld::IndexUpdateResult result;
  if (!keld::OpenLibraryIndex(index, path, true, &error) ||
      !keld::UpdateLibraryIndex(index, settings, c.lists, options, result,
                                &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  keld::CloseLibraryIndex(index);  // checkpoints the WAL into the file
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  uint64_t lists = 0;
  for (const keld::LibraryList& l : c.lists) lists += Bytes(l.hostPath);
  std::printf(
      "%.3f %llu %llu\n", seconds,
      static_cast<unsigned long long>(Bytes(path) + Bytes(path + "-wal")),
      static_cast<unsigned long long>(lists));
  return 0;
}

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int First(const std::string& home, int cds, const std::string& text) {
  const keld::HostSettings settings = Settings(home);
  const double start = CpuSeconds();
  keld::LibraryCatalogue c =
      keld::ReadLibraryCatalogue(settings, home + "/CDLIST.CFG", cds);
  keld::LibraryIndex index;
  std::string error;
  if (!keld::OpenLibraryIndex(index, home + "/" + keld::kLibraryIndexFile,
                              false, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  keld::LibrarySearch search;
  keld::StartLibrarySearch(search, settings, std::move(c.lists), &index, text);
  int matches = 0;
  keld::LibraryHit hit;
  while (matches < 14 && keld::NextLibraryHit(search, hit)) ++matches;
  const double cpu = CpuSeconds() - start;
  for (const std::string& n : search.notes)
    std::fprintf(stderr, "note: %s\n", n.c_str());
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  std::printf("%.4f %ld %d\n", cpu, u.ru_maxrss, matches);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 6 && a[0] == "make")
    return Make(a[1], std::atoi(a[2].c_str()), std::atol(a[3].c_str()), a[4],
                std::atol(a[5].c_str()));
  if (a.size() == 3 && a[0] == "index")
    return Index(a[1], std::atoi(a[2].c_str()));
  if (a.size() == 4 && a[0] == "first")
    return First(a[1], std::atoi(a[2].c_str()), a[3]);
  std::fprintf(stderr,
               "usage: keld_bench_library make HOME CDS LINES NEEDLE EVERY\n"
               "       keld_bench_library index HOME CDS\n"
               "       keld_bench_library first HOME CDS TEXT\n");
  return 2;
}
