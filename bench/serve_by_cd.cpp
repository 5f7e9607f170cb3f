// The request server's processing by CD for the benchmark, without its
// screen:
//
//   keld_bench_serve_cd make DIR FILES CALLERS CDS
//       a board in DIR (made empty first): the home directory DIR/HOME
//       (C: is DIR, so it is C:\HOME) with its comment file, CDS discs
//       DIR/DISC1 .. of small real files (every fourth a ZIP archive) in
//       ten directories each, and FILES requests spread evenly over
//       CALLERS callers and the CDS discs, filed as the door files them
//       (one request list and one USEROFRL.DAT line per caller)
//   keld_bench_serve_cd serve DIR
//       the sysop's whole pass over that board: the gathering, then every
//       CD of the list in turn, its disc put into drive E: (DIR/CDROM),
//       checked and served to every caller, then the waiting lists
//       registered.  Prints "FILES CDS": the files delivered and the CDs
//       served; exit status 1 when a file was not delivered (or anything
//       went to KELSERV.ERR), a disc did not match or anything was left
//       to do.
//
//   keld_bench_serve_cd make-images DIR FILES CALLERS CDS
//       the same board with the discs kept as images instead: DIR/CDS
//       holds DISC1.ISO .. (Rock Ridge, made by xorriso from the discs,
//       which are then removed), HOST.CFG names the folder as its library
//       (IMAGES=), IMAGES.DAT is made, and the home directory has what
//       `kelserv --serve-images DOOR.CFG` reads (KELD.CFG, DOOR.CFG,
//       KELDMAIN.ANS).  The home directory alone is what a serving
//       changes.
//
// A board serves once: every run of `serve` needs a board of its own.
// The file contents come from one fixed pseudo-random sequence, so two
// boards of the same size are the same but for their discs' time stamps.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/sequence.h"
#include "common/host/child_process.h"
#include "common/host/clock.h"
#include "common/host/dir_listing.h"
#include "common/host/host_settings.h"
#include "common/host/image_library.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/processing.h"

namespace {

namespace fs = std::filesystem;
using namespace keld;

constexpr char kDate[] = "12-22-2026";
constexpr int kDirectoriesPerDisc = 10;

keld::bench::Sequence sequence(0x9E3779B97F4A7C15ull);

uint64_t Next() { return sequence.Next(); }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "keld_bench_serve_cd: %s\n", what.c_str());
  std::exit(1);
}

std::string Text(size_t bytes) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz     ";
  std::string s;
  s.reserve(bytes);
  while (s.size() < bytes) {
    if (s.size() % 64 == 62) {
      s += "\r\n";
      continue;
    }
    s += kLetters[Next() % (sizeof kLetters - 1)];
  }
  return s;
}

uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string Le16(uint32_t n) {
  return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff)};
}
std::string Le32(uint32_t n) { return Le16(n & 0xffff) + Le16(n >> 16); }

// A ZIP archive of one stored member, without a comment.
std::string StoredZip(const std::string& name, const std::string& data) {
  const uint32_t size = static_cast<uint32_t>(data.size());
  const uint32_t crc = Crc32(data);
  const uint32_t nameLength = static_cast<uint32_t>(name.size());
  const std::string local = std::string("PK\x03\x04", 4) + Le16(20) + Le16(0) +
                            Le16(0) + Le32(0) + Le32(crc) + Le32(size) +
                            Le32(size) + Le16(nameLength) + Le16(0) + name +
                            data;
  const std::string central =
      std::string("PK\x01\x02", 4) + Le16(20) + Le16(20) + Le16(0) + Le16(0) +
      Le32(0) + Le32(crc) + Le32(size) + Le32(size) + Le16(nameLength) +
      Le16(0) + Le16(0) + Le16(0) + Le16(0) + Le32(0) + Le32(0) + name;
  const std::string end = std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) +
                          Le16(1) + Le16(1) +
                          Le32(static_cast<uint32_t>(central.size())) +
                          Le32(static_cast<uint32_t>(local.size())) + Le16(0);
  return local + central + end;
}

void Write(const std::string& path, const std::string& data) {
  if (!ReplaceFile(path, data)) Fail("cannot write " + path);
}

std::string Numbered(const char* format, long n) {
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// DISC and four letters whose sum is n - 1 past AAAA, then .TXT.
std::string LabelName(long cd) {
  if (cd < 1 || cd > 101) Fail("at most 101 discs");
  std::string name = "DISC";
  long rest = cd - 1;
  for (int i = 0; i < 4; ++i) {
    const long step = std::min(rest, 25L);
    name += static_cast<char>('A' + step);
    rest -= step;
  }
  return name + ".TXT";
}

std::string DiscDir(const std::string& dir, long cd) {
  return dir + "/DISC" + std::to_string(cd);
}

// File n: caller n % callers, disc (n / callers) % cds, so that every
// caller asks for files of every disc; names are unique, as a caller's
// delivery directory is flat.
int Make(const std::string& dir, long files, long callers, long cds) {
  if (files < 1 || callers < 1 || cds < 1) Fail("sizes must be above 0");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  const std::string home = dir + "/HOME";
  fs::create_directories(home);
  Write(home + "/HOST.CFG", "C=" + dir + "\nE=" + dir + "/CDROM\n");
  Write(home + "/NOTE.TXT", "Fetched from the bench board.\r\n");

  struct Wanted {
    long cd;
    std::string dirPath, name;
  };
  std::vector<std::vector<Wanted>> wanted(static_cast<size_t>(callers));
  for (long cd = 1; cd <= cds; ++cd) fs::create_directories(DiscDir(dir, cd));
  for (long n = 0; n < files; ++n) {
    const long cd = (n / callers) % cds + 1;
    const std::string area =
        Numbered("AREA%02ld", (n / (callers * cds)) % kDirectoriesPerDisc + 1);
    const std::string name =
        Numbered("F%06ld", n) + (n % 4 == 0 ? ".ZIP" : ".TXT");
    const std::string path = DiscDir(dir, cd) + "/" + area;
    fs::create_directories(path);
    const std::string body = Text(1024 + Next() % 3072);
    Write(path + "/" + name,
          n % 4 == 0 ? StoredZip(Numbered("F%06ld.TXT", n), body) : body);
    wanted[static_cast<size_t>(n % callers)].push_back(
        {cd, "#:\\" + area, name});
  }
  // The fingerprints once every disc is complete, as the door reads them.
  // The root listing makes them: each disc gets a label file of its own,
  // as the same ten directories made in the same second list alike.  The
  // fingerprint is a sum, so the labels must differ in sum, not just in
  // order (DISC0001 and DISC0010 add up alike): the label of disc n is
  // n - 1 letters past DISCAAAA.TXT and of one length on every disc.  A
  // label whose disc still matches another's (time stamps of a new minute
  // can make up the difference) grows by a byte until it does not.
  std::vector<std::string> fingerprints;
  std::string discs;
  for (long cd = 1; cd <= cds; ++cd) {
    const std::string label = DiscDir(dir, cd) + "/" + LabelName(cd);
    std::string text = Numbered("Bench disc %04ld\r\n", cd);
    uint32_t fp = 0;
    for (bool unique = false; !unique; text.insert(0, " ")) {
      Write(label, text);
      fp = DirectoryFingerprint(DiscDir(dir, cd));
      if (fp == 0) Fail("disc " + std::to_string(cd) + " has no fingerprint");
      unique = true;
      for (const std::string& other : fingerprints)
        if (SameFingerprint(other, std::to_string(fp))) unique = false;
      if (text.size() > 100) Fail("two discs have the same fingerprint");
    }
    fingerprints.push_back(std::to_string(static_cast<int32_t>(fp)));
    discs += fingerprints.back() + " DISC" + std::to_string(cd) + "\n";
  }
  Write(dir + "/DISCS.TXT", discs);
  Write(dir + "/FILES.TXT", std::to_string(files) + "\n");
  for (long c = 0; c < callers; ++c) {
    const std::string code = Numbered("U%04ld", c + 1);
    const std::string list = RequestListName(code);
    for (const Wanted& w : wanted[static_cast<size_t>(c)]) {
      const std::string& fp = fingerprints[static_cast<size_t>(w.cd - 1)];
      if (!AppendRequestLine(
              home, list,
              MakeRequestedFile(fp, "BENCH CD " + std::to_string(w.cd),
                                w.dirPath, w.name, kDate)))
        Fail("cannot file a request of " + code);
    }
    if (!FileRequest(home, RequestRecord{list, "Caller " + code, kDate}))
      Fail("cannot file the request pass of " + code);
  }
  return 0;
}

int MakeImages(const std::string& dir, long files, long callers, long cds) {
  Make(dir, files, callers, cds);
  const std::string home = dir + "/HOME";
  const std::string library = dir + "/CDS";
  fs::create_directories(library);
  for (long cd = 1; cd <= cds; ++cd) {
    const std::string image = library + "/DISC" + std::to_string(cd) + ".ISO";
    ProgramRun run;
    run.argv = {"xorriso", "-as", "mkisofs", "-quiet",
                "-R",      "-o",  image,     DiscDir(dir, cd)};
    run.outputFile = dir + "/xorriso.log";
    run.errorToOutput = true;
    const ProgramResult r = RunProgram(run);
    if (!r.exited || r.exitCode != 0) Fail("xorriso failed for " + image);
    if (DirectoryFingerprint(image) != DirectoryFingerprint(DiscDir(dir, cd)))
      Fail(image + " does not have the fingerprint of its disc");
    fs::remove_all(DiscDir(dir, cd));
  }
  fs::remove(dir + "/xorriso.log");
  // C: is the home directory's parent, so that a copy of the home
  // directory (as HOME in a folder of its own) is a board of its own.
  Write(home + "/HOST.CFG", "C=..\nIMAGES=" + library + "\n");
  Write(home + "/KELD.CFG",
        "1\r\nE:\\\r\n1\r\nC:\\HOME\r\n0\r\n\r\nC:\\HOME\\NOTE.TXT\r\n");
  Write(home + "/DOOR.CFG", "x\r\n");
  Write(home + "/KELDMAIN.ANS", "main menu\r\n");
  // The library's cache as the nodes' log-ins leave it.
  if (LoadImageLibrary(library, home + "/" + kImageCacheFile).size() !=
      static_cast<size_t>(cds))
    Fail("the library does not hold every image");
  return 0;
}

int Serve(const std::string& dir) {
  const std::string home = dir + "/HOME";
  const std::string drive = dir + "/CDROM";
  HostSettings host;
  std::string error;
  if (!LoadHostSettings(home, host, &error)) Fail(error);
  Clock clock;
  SetClock(clock, 2026, 12, 22, 10, 0, 0);
  Processing p;
  p.host = &host;
  p.clock = &clock;
  p.homeDir = home;
  p.homeDos = "C:\\HOME";
  p.commentFile = "C:\\HOME\\NOTE.TXT";
  p.cdDrive = "E:\\";
  p.cdDriveRoot = drive;

  std::vector<std::string> discLines;
  if (!ReadLineFile(dir + "/DISCS.TXT", discLines))
    Fail("no DISCS.TXT in " + dir);
  std::vector<std::string> filesLine;
  if (!ReadLineFile(dir + "/FILES.TXT", filesLine) || filesLine.empty())
    Fail("no FILES.TXT in " + dir);
  const size_t wantedFiles = static_cast<size_t>(NumericValue(filesLine[0]));
  auto discOf = [&](const std::string& fingerprint) {
    for (const std::string& line : discLines) {
      const size_t blank = line.find(' ');
      if (blank != std::string::npos &&
          SameFingerprint(line.substr(0, blank), fingerprint))
        return dir + "/" + line.substr(blank + 1);
    }
    Fail("no disc for the CD " + fingerprint);
  };

  const CdGathering g = GatherCdRequests(p);
  if (!g.found || !g.locked || !g.missingLists.empty() || !g.refused.empty())
    Fail("the gathering found no clean set of requests");
  size_t delivered = 0, served = 0;
  CdServing last = CdServing::kMoreRequests;
  for (;;) {
    const std::vector<CdRequestRecord> cds = ReadCdRequests(home);
    if (cds.empty()) break;
    const CdRequestRecord cd = cds.front();
    // The sysop puts the disc in.
    const std::string disc = discOf(cd.fingerprint);
    fs::rename(disc, drive);
    if (CheckDisc(p, cd.fingerprint, &error) != DiscCheck::kMatch)
      Fail("the disc of " + cd.cdName + " does not match");
    const CdServed result = ServeCd(p, cd);
    fs::rename(drive, disc);
    for (const ServedFile& f : result.files)
      if (f.copied) ++delivered;
    ++served;
    last = result.result;
    if (last != CdServing::kMoreRequests) break;
  }
  if (RegisterWaitingLists(p) < 0) Fail("WAITREQF.DAT could not be locked");
  std::printf("%zu %zu\n", delivered, served);
  if (last != CdServing::kAllDone) Fail("requests were left");
  if (fs::exists(home + "/KELSERV.ERR")) Fail("files failed (see KELSERV.ERR)");
  if (delivered != wantedFiles)
    Fail(std::to_string(delivered) + " of " + std::to_string(wantedFiles) +
         " files delivered");
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: keld_bench_serve_cd make DIR FILES CALLERS CDS\n"
               "       keld_bench_serve_cd make-images DIR FILES CALLERS CDS\n"
               "       keld_bench_serve_cd serve DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string what = argv[1];
  // HOST.CFG names its drives from the home directory: DIR made absolute.
  const std::string dir =
      std::filesystem::absolute(argv[2]).lexically_normal().string();
  if (what == "make" && argc == 6)
    return Make(dir, std::strtol(argv[3], nullptr, 10),
                std::strtol(argv[4], nullptr, 10),
                std::strtol(argv[5], nullptr, 10));
  if (what == "make-images" && argc == 6)
    return MakeImages(dir, std::strtol(argv[3], nullptr, 10),
                      std::strtol(argv[4], nullptr, 10),
                      std::strtol(argv[5], nullptr, 10));
  if (what == "serve" && argc == 3) return Serve(dir);
  return Usage();
}
