#include "common/host/disc_image.h"

#include <cdio/iso9660.h>
#include <cdio/logging.h>
// utf8.h, unlike the library's other headers, declares no C linkage.
extern "C" {
#include <cdio/utf8.h>
}
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/text/text.h"

namespace keld {

namespace {

// Held as int64_t so that a block number times the block size is computed in 64 bits; a 32-bit lsn
// times 2048 can need 43.
constexpr int64_t kBlock = ISO_BLOCKSIZE;
// Blocks read at a time when copying a file out.
constexpr int64_t kCopyBlocks = 256;

iso9660_t* Iso(void* p) { return static_cast<iso9660_t*>(p); }

HostResult Fail(int err, int dos, std::string message) {
  HostResult r;
  r.ok = false;
  r.error = err;
  r.dosError = dos;
  r.message = std::move(message);
  return r;
}

HostResult NotThere(const std::string& image, std::string_view path,
                    const std::string& why) {
  return Fail(ENOENT, 2, image + ":" + std::string(path) + ": " + why);
}

HostResult Broken(const std::string& image, const std::string& why) {
  return Fail(EIO, 21, image + ": " + why);
}

// Raw CD images (.bin, with or without their .cue sheet) are read by our
// own sector mapping under the same reader, not by the library's image
// drivers: those belong to the device layer, which would open the .bin a
// cue sheet names wherever the sheet points, while here the sheet's file
// must lie beside it, and every block of every kind of image goes
// through the one bounded read (ReadBytes) the directory reader and the
// copy already trust.
//
// Directories are read here, not by iso9660_ifs_readdir: the library
// trusts the lengths inside a directory record.  A name or a system-use
// area that runs past its record is read as it stands, past the sector
// and past the library's buffer, and a look-up it makes on the way frees
// the root's stat without its Rock Ridge link text, which leaks.  Checking
// every record before the library sees the directory would mean knowing
// each read it makes (and it reads each directory again, from the root,
// on every look-up), so the records are read here from a buffer of ours,
// each byte after checking it lies inside its record and its record inside
// its sector.  The library still opens the image (the volume descriptors
// and the Joliet level), reads whole blocks and turns Joliet's UCS-2 into
// UTF-8, all with lengths we hand it.
//
// The names, the Rock Ridge flag and the modes are those the library has
// given so far, so a fingerprint or listing made before stays the same:
// the SUSP entries of the record itself (a continuation area is
// followed for a file's ZF entry only), NM parts joined up to 254 bytes, each
// cut at a NUL; RE gives up the Rock Ridge name; an entry of length 0 or an SP
// with the wrong bytes ends the entries with no name.  A Joliet name is cut to
// the bytes its record gives it.  What the library would have read past a
// record for, or skipped without a word, is refused as damage.
struct DirRecord {
  std::string name;        // Rock Ridge, Joliet or plain ISO 9660 name
  bool rockRidge = false;  // the record has Rock Ridge entries
  bool rockName = false;   // the name came from NM entries
  uint32_t mode = 0;       // Rock Ridge PX mode, 0 without one
  bool directory = false;
  bool moreExtents = false;  // the file goes on in the next record
  uint32_t lsn = 0;
  uint32_t size = 0;
  int64_t stamp = 0;
  // A ZF entry: the file is stored compressed.
  bool compressed = false;
  std::string algorithm;
  int headerWords = 0;
  int blockLog = 0;
  uint32_t inflatedSize = 0;
  // A CE entry: more entries in a continuation area elsewhere.
  bool continued = false;
  uint32_t ceBlock = 0, ceOffset = 0, ceLength = 0;
};

constexpr size_t kRecordFixed = 33;  // the fixed part of a record

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The recording time of a record (7 bytes: years since 1900, month, day,
// hour, minute, second, offset from UTC in quarter hours) as UTC seconds.
// All six date numbers 0 is the epoch, as the library has it.
int64_t RecordTime(const unsigned char* t) {
  if (!t[0] && !t[1] && !t[2] && !t[3] && !t[4] && !t[5]) return 0;
  struct tm tm {};
  tm.tm_year = t[0];
  tm.tm_mon = t[1] - 1;
  tm.tm_mday = t[2];
  tm.tm_hour = t[3];
  tm.tm_min = t[4];
  tm.tm_sec = t[5] - static_cast<int8_t>(t[6]) * (15 * 60);
  return static_cast<int64_t>(timegm(&tm));
}

// A ZF entry of `len` bytes: version, algorithm (2 bytes), header size in
// 4-byte words, log2 of the block size, the inflated size in both byte
// orders.
bool ReadZf(const unsigned char* entry, unsigned len, DirRecord& rec,
            std::string& why) {
  if (len < 16) {
    why = "a Rock Ridge ZF entry is too short";
    return false;
  }
  rec.compressed = true;
  rec.algorithm.assign(reinterpret_cast<const char*>(entry + 4), 2);
  rec.headerWords = entry[6];
  rec.blockLog = entry[7];
  rec.inflatedSize = Le32(entry + 8);
  return true;
}

// The SUSP entries of a record's system-use area [su, end).  False with
// `why` for an entry that does not fit the area.
bool ReadRockRidge(const unsigned char* su, const unsigned char* end,
                   DirRecord& rec, std::string& why) {
  std::string name;
  int nameLength = 0;  // as the library counts it: > 0 means "a name"
  bool truncated = false;
  const unsigned char* p = su;
  // Fewer than 4 bytes left can hold no entry: padding.
  while (end - p >= 4) {
    const unsigned len = p[2];
    if (len == 0) return true;  // the entries end, with no name
    if (len < 4 || len > static_cast<size_t>(end - p)) {
      why = "a Rock Ridge entry runs past its directory record";
      return false;
    }
    const unsigned char* entry = p;
    p += len;
    const char a = static_cast<char>(entry[0]), b = static_cast<char>(entry[1]);
    if (a == 'S' && b == 'P') {
      if (len < 6) {
        why = "a Rock Ridge SP entry is too short";
        return false;
      }
      if (entry[4] != 0xbe || entry[5] != 0xef) return true;
    } else if (a == 'E' && b == 'R') {
      rec.rockRidge = true;
    } else if (a == 'T' && b == 'F') {
      rec.rockRidge = true;
    } else if (a == 'P' && b == 'X') {
      if (len < 12) {
        why = "a Rock Ridge PX entry is too short";
        return false;
      }
      rec.mode = Le32(entry + 4);
      rec.rockRidge = true;
    } else if (a == 'Z' && b == 'F') {
      if (!ReadZf(entry, len, rec, why)) return false;
    } else if (a == 'C' && b == 'E') {
      if (len < 28) {
        why = "a Rock Ridge CE entry is too short";
        return false;
      }
      rec.continued = true;
      rec.ceBlock = Le32(entry + 4);
      rec.ceOffset = Le32(entry + 12);
      rec.ceLength = Le32(entry + 20);
    } else if (a == 'R' && b == 'E') {
      return true;  // a relocated directory: its ISO 9660 name stands
    } else if (a == 'N' && b == 'M') {
      if (len < 5) {
        why = "a Rock Ridge NM entry is too short";
        return false;
      }
      rec.rockRidge = true;
      if (truncated) continue;
      const unsigned flags = entry[4];
      if (flags & 4) {  // the parent
        nameLength = 3;
        name += "..";
        continue;
      }
      if (flags & 2) {  // the directory itself
        nameLength = 2;
        name += ".";
        continue;
      }
      if (flags & ~1u) continue;  // flags the library does not know
      if (name.size() + (len - 5) >= 254) {
        truncated = true;
        continue;
      }
      const char* text = reinterpret_cast<const char*>(entry + 5);
      name.append(text, strnlen(text, len - 5));
      nameLength += static_cast<int>(len - 5);
    }
  }
  if (nameLength > 0) {
    rec.name = name;
    rec.rockName = true;
  }
  return true;
}

// One directory record of `length` bytes at `r`, all of them inside the
// caller's buffer.  False with `why` when it is damaged.
bool ReadDirRecord(const unsigned char* r, size_t length, bool joliet,
                   DirRecord& rec, std::string& why) {
  rec = {};
  if (length < kRecordFixed) {
    why = "a directory record is shorter than its fixed part";
    return false;
  }
  const size_t nameLength = r[32];
  if (kRecordFixed + nameLength > length) {
    why = "a name runs past its directory record";
    return false;
  }
  rec.lsn = Le32(r + 2);
  rec.size = Le32(r + 10);
  rec.stamp = RecordTime(r + 18);
  rec.directory = (r[25] & 2) != 0;
  rec.moreExtents = (r[25] & 0x80) != 0;
  // The system-use area follows the name and the pad byte that makes the
  // record's used part even.
  size_t su = kRecordFixed + nameLength;
  if (su & 1) ++su;
  if (su < length && !ReadRockRidge(r + su, r + length, rec, why)) return false;
  if (rec.rockName) return true;
  const char* raw = reinterpret_cast<const char*>(r + kRecordFixed);
  if (nameLength == 1 && raw[0] == '\0') {
    rec.name = ".";
  } else if (nameLength == 1 && raw[0] == '\1') {
    rec.name = "..";
  } else if (joliet) {
    cdio_utf8_t* utf8 = nullptr;
    if (!cdio_charset_to_utf8(raw, nameLength, &utf8, "UCS-2BE")) {
      free(utf8);
      why = "a Joliet name is no UCS-2 text";
      return false;
    }
    rec.name.assign(utf8, strnlen(utf8, nameLength));
    free(utf8);
  } else {
    rec.name.assign(raw, strnlen(raw, nameLength));
  }
  return true;
}

// The name the lists see (see the header).
std::string ShownName(const DirRecord& r, bool rockRidge) {
  std::string name = r.name;
  if (rockRidge && r.rockRidge) return name;
  size_t semi = name.rfind(';');
  if (semi != std::string::npos) name.erase(semi);
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

bool IsLeftOut(const DirRecord& r) {
  if (!r.rockRidge || r.mode == 0) return false;
  return !S_ISDIR(r.mode) && !S_ISREG(r.mode);
}

// The library's own warnings about a damaged image would go to the
// caller's line; the results say what was wrong instead.
void Quiet(cdio_log_level_t, const char*) {}

// The root directory of the volume descriptor in `block` (2048 bytes):
// its record is the fixed part of a directory record at offset 156.
bool RootOf(const unsigned char* block, ImageEntry& root) {
  const unsigned char* r = block + 156;
  if (r[0] < kRecordFixed || !(r[25] & 2)) return false;
  root = {};
  root.directory = true;
  root.rawPath = "/";
  root.lsn = Le32(r + 2);
  root.size = Le32(r + 10);
  return true;
}

// Where the 2048 bytes of each block lie in the image's file: from
// `start` on, one sector of `sector` bytes per block, its data `user`
// bytes in.
struct Layout {
  int64_t start = 0;
  int sector = 2048;
  int user = 0;
};

// The sector layouts of a CD data track, by the name a cue sheet gives:
// raw sectors of Mode 1 (12 bytes of sync, 4 of header), of Mode 2 Form 1
// (8 more of subheader), Mode 2 without the sync and header, and plain
// blocks.
struct TrackMode {
  const char* name;
  int sector;
  int user;
};
constexpr TrackMode kTrackModes[] = {
    {"MODE1/2352", 2352, 16},
    {"MODE2/2352", 2352, 24},
    {"MODE2/2336", 2336, 8},
    {"MODE1/2048", 2048, 0},
};

constexpr unsigned char kSync[12] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

bool HasSuffix(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() &&
         EqualsNoCase(name.substr(name.size() - suffix.size()), suffix);
}

// The words of a cue sheet's line; a quoted word keeps its spaces.
std::vector<std::string> CueWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) close = line.size();
      word = line.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t')
        word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// The file of sectors a cue sheet names, and the layout of its first
// track, which must hold the data.  The file must lie in the cue sheet's
// own folder: a name with a path in it is refused, never followed.  A
// sheet written where letter case does not count may name "GAME.BIN" for
// game.bin: the folder is searched without regard to case then.
bool ReadCueSheet(const std::string& cue, std::string& data, Layout& layout,
                  std::string& why) {
  std::string text;
  struct stat st;
  if (stat(cue.c_str(), &st) != 0 || st.st_size > 64 * 1024 ||
      !ReadWholeFile(cue, text)) {
    why = "cannot be read as a cue sheet";
    return false;
  }
  std::string file, type;
  const TrackMode* mode = nullptr;
  std::string modeName;
  bool inTrack = false;
  int64_t index = -1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> w = CueWords(line);
    if (w.empty()) continue;
    const std::string key = UpperCase(w[0]);
    if (key == "FILE") {
      if (!file.empty()) break;  // the first file's first track is enough
      if (w.size() < 3) {
        why = "a cue sheet's FILE line names no file";
        return false;
      }
      file = w[1];
      type = UpperCase(w[2]);
    } else if (key == "TRACK" && !file.empty()) {
      if (inTrack) break;
      inTrack = true;
      modeName = w.size() > 2 ? UpperCase(w[2]) : "";
      for (const TrackMode& m : kTrackModes)
        if (modeName == m.name) mode = &m;
    } else if (key == "INDEX" && inTrack && w.size() > 2 && w[1] == "01") {
      unsigned mm, ss, ff;
      char c;
      if (std::sscanf(w[2].c_str(), "%u:%u:%u%c", &mm, &ss, &ff, &c) != 3 ||
          ss >= 60 || ff >= 75 || mm > 99) {
        why = "a cue sheet's INDEX 01 is no time";
        return false;
      }
      index = (static_cast<int64_t>(mm) * 60 + ss) * 75 + ff;
    }
  }
  if (file.empty() || !inTrack) {
    why = "a cue sheet without a FILE and a TRACK";
    return false;
  }
  if (file == "." || file == ".." || file.find('/') != std::string::npos ||
      file.find('\\') != std::string::npos ||
      file.find(':') != std::string::npos) {
    why = "the cue sheet's file \"" + file +
          "\" is not in the cue sheet's folder; the file of sectors must lie "
          "beside its cue sheet, named without a path";
    return false;
  }
  if (type != "BINARY") {
    why = "the cue sheet's file is of type " + type +
          ", not BINARY: no data track is read from it";
    return false;
  }
  if (modeName == "AUDIO") {
    why = "the first track is audio: an audio CD has no files";
    return false;
  }
  if (!mode) {
    why = "the first track's mode " + modeName +
          " is not read (MODE1/2352, MODE2/2352, MODE2/2336 and MODE1/2048 "
          "are); convert the image to .iso, for example with bchunk";
    return false;
  }
  layout.sector = mode->sector;
  layout.user = mode->user;
  layout.start = index > 0 ? index * mode->sector : 0;
  const size_t slash = cue.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : cue.substr(0, slash);
  data = folder + "/" + file;
  if (stat(data.c_str(), &st) == 0) return true;
  DIR* d = opendir(folder.c_str());
  std::string best;
  if (d) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (EqualsNoCase(name, file) && (best.empty() || name < best))
        best = name;
    }
    closedir(d);
  }
  if (best.empty()) {
    why = "the cue sheet's file \"" + file + "\" is not there";
    return false;
  }
  data = folder + "/" + best;
  return true;
}

// A Nero image ends with its footer: "NER5" and an 8-byte offset, or
// "NERO" and a 4-byte one, of the chunks that describe its tracks.
bool IsNero(int fd, int64_t bytes) {
  unsigned char tail[12] = {};
  return bytes >= 12 && pread(fd, tail, 12, bytes - 12) == 12 &&
         (std::memcmp(tail, "NER5", 4) == 0 ||
          std::memcmp(tail + 4, "NERO", 4) == 0);
}

// The data track of a Nero image of one data track, which starts after
// the 150 blocks of the disc's first pause, as plain blocks or as raw
// sectors: found where its primary volume descriptor is.  Other layouts
// (several sessions, an audio track first) are not looked for.
bool NeroDataTrack(int fd, int64_t bytes, Layout& layout) {
  if (!IsNero(fd, bytes)) return false;
  const Layout candidates[] = {
      {150 * kBlock, 2048, 0}, {150 * 2352, 2352, 16}, {150 * 2352, 2352, 24}};
  for (const Layout& c : candidates) {
    unsigned char id[6] = {};
    const int64_t at = c.start + 16 * static_cast<int64_t>(c.sector) + c.user;
    if (pread(fd, id, 6, at) == 6 && id[0] == ISO_VD_PRIMARY &&
        std::memcmp(id + 1, "CD001", 5) == 0) {
      layout = c;
      return true;
    }
  }
  return false;
}

// The kinds of image that are not read, by what their file shows, with
// what the sysop can do instead; "" for none of them.
std::string UnreadKind(const std::string& path, int fd, int64_t bytes) {
  if (IsNero(fd, bytes) || HasSuffix(path, ".nrg"))
    return "a Nero image (.nrg) whose layout is not read (one data track "
           "after the first pause is): convert it to .iso, for example "
           "with nrg2iso";
  // A file system of UDF alone: its volume recognition sequence where the
  // ISO 9660 descriptors would be, and no primary descriptor.
  for (int64_t b = 16; b < 20; ++b) {
    unsigned char id[6] = {};
    if (pread(fd, id, 6, b * kBlock) != 6) break;
    if (std::memcmp(id + 1, "NSR02", 5) == 0 ||
        std::memcmp(id + 1, "NSR03", 5) == 0 ||
        std::memcmp(id + 1, "BEA01", 5) == 0)
      return "a UDF image without ISO 9660 directories, which is not "
             "read: make an ISO 9660 image of its files, for example with "
             "xorriso";
  }
  if (HasSuffix(path, ".mdf") || HasSuffix(path, ".mds") ||
      HasSuffix(path, ".ccd") || HasSuffix(path, ".cdi") ||
      HasSuffix(path, ".daa") || HasSuffix(path, ".dmg"))
    return "an image of a kind that is not read: convert it to .iso "
           "(a .bin with a .cue sheet is read too)";
  return "";
}

// zisofs: a compressed file starts with this magic, its inflated size
// (little-endian), the header's size in 4-byte words and log2 of the
// block size; after the header, one pointer (4 bytes, little-endian) per
// block and one past the last: block i is the zlib stream between
// pointers i and i + 1, a block of zeros when they are equal.
constexpr unsigned char kZisofsMagic[8] = {0x37, 0xe4, 0x53, 0x96,
                                           0xc9, 0xdb, 0xd6, 0x07};

}  // namespace

std::vector<std::string> ImagePathComponents(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

DiscImage::~DiscImage() {
  if (iso_) iso9660_close(Iso(iso_));
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<DiscImage> DiscImage::Open(const std::string& path,
                                           HostResult& result) {
  result = {};
  cdio_log_set_handler(Quiet);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    result = Fail(errno, 21, path + ": " + std::strerror(errno));
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    result = Broken(path, "not an image file");
    return nullptr;
  }
  std::unique_ptr<DiscImage> image(new DiscImage);
  image->path_ = path;
  // A cue sheet names the file of sectors and how they are laid out.
  std::string data = path;
  Layout layout;
  bool fromCue = false;
  if (HasSuffix(path, ".cue")) {
    std::string why;
    if (!ReadCueSheet(path, data, layout, why)) {
      result = Broken(path, why);
      return nullptr;
    }
    fromCue = true;
    if (stat(data.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      result = Broken(path, data + ": not a file of sectors");
      return nullptr;
    }
  }
  image->fd_ = open(data.c_str(), O_RDONLY | O_CLOEXEC);
  if (image->fd_ < 0) {
    result = Fail(errno, 21, data + ": " + std::strerror(errno));
    return nullptr;
  }
  // Raw CD sectors without a cue sheet show themselves by the sync
  // pattern that starts each one, the mode byte after its address.
  unsigned char head[16] = {};
  if (!fromCue && pread(image->fd_, head, 16, 0) == 16 &&
      std::memcmp(head, kSync, 12) == 0 && (head[15] == 1 || head[15] == 2)) {
    layout.sector = 2352;
    layout.user = head[15] == 1 ? 16 : 24;
  }
  image->dataStart_ = layout.start;
  image->sectorBytes_ = layout.sector;
  image->userOffset_ = layout.user;
  const bool plain = layout.sector == kBlock && layout.start == 0;
  image->imageBytes_ = plain ? st.st_size
                             : std::max<int64_t>(0, st.st_size - layout.start) /
                                   layout.sector * kBlock;
  const std::string unread =
      plain ? UnreadKind(path, image->fd_, st.st_size) : std::string();
  if (image->imageBytes_ < 17 * kBlock) {
    result = Broken(path, "too short for an ISO 9660 image");
    return nullptr;
  }
  std::vector<unsigned char> block(kBlock);
  if (plain) {
    // An image of plain blocks is opened by the library, as it always has
    // been, so the images it takes are the same.
    image->iso_ = iso9660_open_ext(data.c_str(), ISO_EXTENSION_ALL);
    Layout nero;
    if (!image->iso_ && NeroDataTrack(image->fd_, st.st_size, nero)) {
      image->dataStart_ = nero.start;
      image->sectorBytes_ = nero.sector;
      image->userOffset_ = nero.user;
      image->imageBytes_ = (st.st_size - nero.start) / nero.sector * kBlock;
    } else if (!image->iso_) {
      result =
          Broken(path, unread.empty() ? std::string("not an ISO 9660 image")
                                      : "not an ISO 9660 image: " + unread);
      return nullptr;
    }
  }
  if (!image->iso_ &&
      (!image->ReadBytes(ISO_PVD_SECTOR * kBlock, kBlock, block.data()) ||
       block[0] != ISO_VD_PRIMARY ||
       std::memcmp(block.data() + 1, "CD001", 5) != 0)) {
    result = Broken(path, "raw sectors that hold no ISO 9660 file system");
    return nullptr;
  }
  if (!image->ReadBytes(ISO_PVD_SECTOR * kBlock, kBlock, block.data()) ||
      !RootOf(block.data(), image->root_)) {
    result = Broken(path, "the image has no root directory");
    return nullptr;
  }
  // Rock Ridge lives in the primary tree; the Joliet tree is read only
  // when the primary one has no Rock Ridge names.
  std::vector<ImageEntry> entries;
  image->rockRidge_ = true;
  bool anyRock = false;
  HostResult listed = image->ListRaw(image->root_, entries, &anyRock);
  if (!listed) {
    result = listed;
    return nullptr;
  }
  if (anyRock) return image;
  image->rockRidge_ = false;
  // The Joliet tree is that of the first supplementary descriptor with a
  // Joliet escape sequence, where the library finds its level; raw
  // sectors, which the library does not open, have Joliet when there is
  // one.
  const bool wanted =
      !image->iso_ || iso9660_ifs_get_joliet_level(Iso(image->iso_)) > 0;
  bool found = false;
  for (int64_t b = ISO_PVD_SECTOR + 1;
       wanted && (b + 1) * kBlock <= image->imageBytes_; ++b) {
    if (!image->ReadBytes(b * kBlock, kBlock, block.data()) ||
        block[0] == ISO_VD_END)
      break;
    if (block[0] == ISO_VD_SUPPLEMENTARY && block[88] == 0x25 &&
        block[89] == 0x2f &&
        (block[90] == 0x40 || block[90] == 0x43 || block[90] == 0x45)) {
      found = true;
      break;
    }
  }
  const bool joliet = image->iso_ ? wanted : found;
  if (joliet) {
    if (!found || !RootOf(block.data(), image->root_)) {
      result = Broken(path, "the image has no Joliet root directory");
      return nullptr;
    }
    image->joliet_ = true;
  }
  // Nothing of Rock Ridge: the Joliet tree when there is one, else the
  // plain names; the root must be readable either way.
  listed = image->ListRaw(image->root_, entries, nullptr);
  if (!listed) {
    result = listed;
    return nullptr;
  }
  return image;
}

bool DiscImage::ReadBytes(int64_t at, size_t n, unsigned char* out) const {
  if (at < 0 || at + static_cast<int64_t>(n) > imageBytes_) return false;
  if (sectorBytes_ == kBlock && userOffset_ == 0) {
    while (n > 0) {
      ssize_t got = pread(fd_, out, n, dataStart_ + at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      at += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  // Raw sectors: a run of whole sectors at a time, each one's data taken
  // out of it.
  constexpr int64_t kRun = 32;
  std::vector<unsigned char> raw(static_cast<size_t>(kRun * sectorBytes_));
  while (n > 0) {
    const int64_t first = at / kBlock;
    const int64_t sectors = std::min<int64_t>(
        kRun, (at % kBlock + static_cast<int64_t>(n) + kBlock - 1) / kBlock);
    const size_t want = static_cast<size_t>(sectors * sectorBytes_);
    size_t have = 0;
    while (have < want) {
      ssize_t got =
          pread(fd_, raw.data() + have, want - have,
                dataStart_ + first * sectorBytes_ + static_cast<int64_t>(have));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    for (int64_t s = 0; s < sectors && n > 0; ++s) {
      const size_t within = static_cast<size_t>(at % kBlock);
      const size_t take = std::min(n, static_cast<size_t>(kBlock) - within);
      const size_t from =
          static_cast<size_t>(s * sectorBytes_ + userOffset_) + within;
      if (from + take > have) return false;
      std::memcpy(out, raw.data() + from, take);
      out += take;
      at += static_cast<int64_t>(take);
      n -= take;
    }
  }
  return true;
}

HostResult DiscImage::ListRaw(const ImageEntry& directory,
                              std::vector<ImageEntry>& entries,
                              bool* anyRock) const {
  entries.clear();
  const int64_t blocks = (directory.size + kBlock - 1) / kBlock;
  if (directory.size > kMaxImageDirBytes ||
      (static_cast<int64_t>(directory.lsn) + blocks) * kBlock > imageBytes_)
    return Broken(path_, directory.rawPath +
                             ": directory lies beyond the image's end "
                             "(truncated or damaged image)");
  if (blocks == 0)
    return Broken(
        path_, directory.rawPath + ": directory of no bytes (damaged image)");
  std::vector<unsigned char> data(static_cast<size_t>(blocks * kBlock));
  if (!ReadBytes(static_cast<int64_t>(directory.lsn) * kBlock, data.size(),
                 data.data()))
    return Broken(path_, directory.rawPath + ": directory cannot be read");
  // A file of 4 GiB and more has a record per extent, one after the
  // other, each but the last flagged that more follow.
  ImageEntry* growing = nullptr;
  std::string growingRaw;     // its path, for what is wrong with it
  int64_t growingStored = 0;  // the bytes of its extents so far
  ImageEntry skipped;         // the file that grows when it is left out
  size_t offset = 0;
  while (offset < data.size()) {
    const size_t length = data[offset];
    const size_t inBlock = offset % kBlock;
    // A record of length 0 ends the records of its sector.
    if (length == 0) {
      offset += kBlock - inBlock;
      continue;
    }
    std::string why = "a directory record crosses the end of its sector";
    DirRecord rec;
    if (inBlock + length > static_cast<size_t>(kBlock) ||
        !ReadDirRecord(&data[offset], length, joliet_, rec, why)) {
      entries.clear();
      return Broken(path_, directory.rawPath + ": " + why + " (damaged image)");
    }
    offset += length;
    // A file's ZF entry may lie in its continuation area (a long name
    // leaves no room in the record): found there, or the file would be
    // sent as it is stored.  Names stay those of the record itself.
    for (int hop = 0;
         hop < 4 && rec.continued && !rec.directory && !rec.compressed; ++hop) {
      rec.continued = false;
      std::string why;
      unsigned char area[kBlock];
      if (rec.ceOffset >= kBlock || rec.ceLength > kBlock - rec.ceOffset ||
          !ReadBytes(static_cast<int64_t>(rec.ceBlock) * kBlock + rec.ceOffset,
                     rec.ceLength, area)) {
        why =
            "a Rock Ridge continuation area lies outside its block or the "
            "image";
      } else {
        const unsigned char* p = area;
        const unsigned char* end = area + rec.ceLength;
        while (end - p >= 4 && why.empty()) {
          const unsigned len = p[2];
          if (len == 0) break;
          if (len < 4 || len > static_cast<size_t>(end - p)) {
            why = "a Rock Ridge entry runs past its continuation area";
            break;
          }
          if (p[0] == 'Z' && p[1] == 'F') ReadZf(p, len, rec, why);
          if (p[0] == 'C' && p[1] == 'E') {
            if (len < 28) {
              why = "a Rock Ridge CE entry is too short";
              break;
            }
            rec.continued = true;
            rec.ceBlock = Le32(p + 4);
            rec.ceOffset = Le32(p + 12);
            rec.ceLength = Le32(p + 20);
          }
          p += len;
        }
      }
      if (!why.empty()) {
        entries.clear();
        return Broken(path_,
                      directory.rawPath + ": " + why + " (damaged image)");
      }
    }
    if (anyRock && rec.rockRidge) *anyRock = true;
    const std::string& raw = rec.name;
    if (growing) {
      if (rec.directory ||
          raw != growing->rawPath.substr(growing->rawPath.rfind('/') + 1)) {
        entries.clear();
        return Broken(path_, growingRaw +
                                 ": the extents of a file do not follow one "
                                 "another (damaged image)");
      }
      growing->extents.push_back({rec.lsn, rec.size});
      if (!growing->compressed) growing->size += rec.size;
      // The extents of one file never share a block, so together they
      // fit in the image: more is a directory that repeats them.
      growingStored += rec.size;
      if (growingStored > imageBytes_) {
        entries.clear();
        return Broken(path_, growingRaw +
                                 ": a file's extents add up to more than the "
                                 "image (damaged image)");
      }
      if (!rec.moreExtents) growing = nullptr;
      continue;
    }
    // A file's records are read all the same when it is left out, so its
    // extents are never taken for files of their own.
    bool leftOut = raw.empty() || raw == "." || raw == ".." ||
                   raw.find('/') != std::string::npos || IsLeftOut(rec);
    ImageEntry e;
    e.name = ShownName(rec, rockRidge_);
    if (e.name.empty() || e.name == "." || e.name == "..") leftOut = true;
    e.rawPath =
        directory.rawPath == "/" ? "/" + raw : directory.rawPath + "/" + raw;
    e.directory = rec.directory;
    e.size = rec.size;
    e.lsn = rec.lsn;
    e.stamp.seconds = rec.stamp;
    if (!e.directory) e.extents.push_back({rec.lsn, rec.size});
    if (!e.directory && rec.compressed) {
      e.compressed = true;
      e.algorithm = rec.algorithm;
      e.headerWords = rec.headerWords;
      e.blockLog = rec.blockLog;
      e.size = rec.inflatedSize;
    }
    if (leftOut) {
      if (!rec.directory && rec.moreExtents) {
        skipped = e;
        growing = &skipped;
        growingRaw = e.rawPath;
        growingStored = rec.size;
      }
      continue;
    }
    entries.push_back(std::move(e));
    if (!rec.directory && rec.moreExtents) {
      growing = &entries.back();
      growingRaw = growing->rawPath;
      growingStored = rec.size;
    }
  }
  if (growing) {
    entries.clear();
    return Broken(path_, growingRaw +
                             ": a file's last extent is missing (damaged "
                             "image)");
  }
  return {};
}

HostResult DiscImage::List(std::string_view directory,
                           std::vector<ImageEntry>& entries) const {
  ImageEntry dir;
  HostResult found = Find(directory, dir);
  if (!found) return found;
  if (!dir.directory) {
    // A path that ends on a file is told apart from a missing one by ENOTDIR and DOS 3 (path not
    // found).
    HostResult r = NotThere(path_, directory, "not a directory");
    r.error = ENOTDIR;
    r.dosError = 3;
    return r;
  }
  return ListRaw(dir, entries, nullptr);
}

HostResult DiscImage::Find(std::string_view path, ImageEntry& entry) const {
  std::vector<std::string> parts = ImagePathComponents(path);
  if (static_cast<int>(parts.size()) > kMaxImageDepth)
    return NotThere(path_, path, "too deep");
  ImageEntry current = root_;
  for (const std::string& part : parts) {
    if (!current.directory) return NotThere(path_, path, "not there");
    std::vector<ImageEntry> entries;
    HostResult listed = ListRaw(current, entries, nullptr);
    if (!listed) return listed;
    const ImageEntry* best = nullptr;
    for (const ImageEntry& e : entries) {
      if (!EqualsNoCase(e.name, part)) continue;
      if (e.name == part) {
        best = &e;
        break;
      }
      if (!best || e.name < best->name) best = &e;
    }
    if (!best) return NotThere(path_, path, "not there");
    current = *best;
  }
  entry = current;
  return {};
}

bool DiscImage::ReadStored(const ImageEntry& file, int64_t at, size_t n,
                           unsigned char* out) const {
  int64_t base = 0;  // the file's byte where the extent starts
  for (const ImageExtent& x : file.extents) {
    const int64_t end = base + x.bytes;
    if (n == 0) break;
    if (at < end) {
      const size_t take = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(n), end - at));
      if (!ReadBytes(static_cast<int64_t>(x.lsn) * kBlock + (at - base), take,
                     out))
        return false;
      out += take;
      at += static_cast<int64_t>(take);
      n -= take;
    }
    base = end;
  }
  return n == 0;
}

HostResult DiscImage::CopyTo(const ImageEntry& file, int out) const {
  if (file.directory)
    return NotThere(path_, file.rawPath, "a directory, not a file");
  for (const ImageExtent& x : file.extents)
    if (static_cast<int64_t>(x.lsn) * kBlock + x.bytes > imageBytes_)
      return Broken(path_, file.rawPath +
                               ": file lies beyond the image's end "
                               "(truncated or damaged image)");
  if (file.compressed) return CopyCompressed(file, out);
  std::vector<unsigned char> buffer(static_cast<size_t>(kCopyBlocks * kBlock));
  for (int64_t done = 0; done < file.size;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(
        static_cast<int64_t>(buffer.size()), file.size - done));
    if (!ReadStored(file, done, n, buffer.data()))
      return Broken(path_, file.rawPath + ": cannot be read from the image");
    if (!WriteAll(out, std::string_view(
                           reinterpret_cast<const char*>(buffer.data()), n))) {
      int err = errno;
      return Fail(err, DosErrorCode(err),
                  path_ + ":" + file.rawPath + ": " + std::strerror(err));
    }
    done += static_cast<int64_t>(n);
  }
  return {};
}

// zisofs, as a Linux mount inflates it.  Every number of the header and
// the block pointers is checked before it is used: the block size is one
// of 32, 64 or 128 KiB, the pointers run forward inside the stored file,
// no compressed block is longer than zlib makes one of that size, and a
// block inflates to exactly its size.  Anything else fails the copy.
HostResult DiscImage::CopyCompressed(const ImageEntry& file, int out) const {
  auto damaged = [&](const std::string& why) {
    return Broken(
        path_, file.rawPath + ": compressed file " + why + " (damaged image)");
  };
  if (file.algorithm != "pz")
    return Broken(path_, file.rawPath + ": compressed by \"" + file.algorithm +
                             "\", which is not read");
  if (file.blockLog < 15 || file.blockLog > 17)
    return damaged("with a block size of 2^" + std::to_string(file.blockLog));
  if (file.headerWords < 4)
    return damaged("with a header of " + std::to_string(file.headerWords * 4) +
                   " bytes");
  int64_t stored = 0;
  for (const ImageExtent& x : file.extents) stored += x.bytes;
  const int64_t blockBytes = int64_t{1} << file.blockLog;
  const int64_t blocks = (file.size + blockBytes - 1) / blockBytes;
  const int64_t header = int64_t{file.headerWords} * 4;
  const int64_t table = header + (blocks + 1) * 4;
  if (table > stored) return damaged("shorter than its block pointers");
  unsigned char head[16];
  if (!ReadStored(file, 0, sizeof head, head))
    return Broken(path_, file.rawPath + ": cannot be read from the image");
  if (std::memcmp(head, kZisofsMagic, 8) != 0 || Le32(head + 8) != file.size ||
      head[12] != file.headerWords || head[13] != file.blockLog)
    return damaged("whose header does not match its Rock Ridge entry");
  std::vector<unsigned char> pointers(static_cast<size_t>((blocks + 1) * 4));
  if (!ReadStored(file, header, pointers.size(), pointers.data()))
    return Broken(path_, file.rawPath + ": cannot be read from the image");
  const int64_t longest =
      static_cast<int64_t>(compressBound(static_cast<uLong>(blockBytes)));
  std::vector<unsigned char> in(static_cast<size_t>(longest));
  std::vector<unsigned char> block(static_cast<size_t>(blockBytes));
  for (int64_t i = 0; i < blocks; ++i) {
    const int64_t from = Le32(&pointers[static_cast<size_t>(i * 4)]);
    const int64_t to = Le32(&pointers[static_cast<size_t>(i * 4 + 4)]);
    const size_t size =
        static_cast<size_t>(std::min(blockBytes, file.size - i * blockBytes));
    if (from < table || to < from || to > stored || to - from > longest)
      return damaged("with a block pointer out of place");
    if (to == from) {
      std::fill(block.begin(), block.begin() + static_cast<ptrdiff_t>(size), 0);
    } else {
      if (!ReadStored(file, from, static_cast<size_t>(to - from), in.data()))
        return Broken(path_, file.rawPath + ": cannot be read from the image");
      z_stream z{};
      if (inflateInit(&z) != Z_OK)
        return Fail(ENOMEM, DosErrorCode(ENOMEM),
                    path_ + ":" + file.rawPath + ": no memory to inflate");
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(to - from);
      z.next_out = block.data();
      z.avail_out = static_cast<uInt>(size);
      const int rc = inflate(&z, Z_FINISH);
      const bool whole = rc == Z_STREAM_END && z.avail_out == 0;
      inflateEnd(&z);
      if (!whole)
        return damaged("with a block that does not inflate to its size");
    }
    if (!WriteAll(out,
                  std::string_view(reinterpret_cast<const char*>(block.data()),
                                   size))) {
      int err = errno;
      return Fail(err, DosErrorCode(err),
                  path_ + ":" + file.rawPath + ": " + std::strerror(err));
    }
  }
  return {};
}

std::string CueSheetDataFile(const std::string& path) {
  if (!HasSuffix(path, ".cue")) return "";
  std::string data, why;
  Layout layout;
  return ReadCueSheet(path, data, layout, why) ? data : std::string();
}

bool IsImageFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SplitImagePath(const std::string& path, std::string& image,
                    std::string& inside) {
  if (path.empty()) return false;
  // Only a path that is no folder can lie inside an image.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    image = path;
    inside.clear();
    return true;
  }
  size_t cut = path.size();
  // Cuts components off the end until a prefix exists, and that prefix decides.
  // "/srv/cds/g.iso/GAMES" is first cut at 14; "/srv/cds/g.iso" is a regular file, so inside is
  // "GAMES". If the prefix is a folder, the missing rest is simply missing. Stopping at 0 keeps
  // cut - 1 from wrapping.
  while ((cut = path.rfind('/', cut - 1)) != std::string::npos && cut > 0) {
    std::string prefix = path.substr(0, cut);
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return false;
      image = prefix;
      inside = path.substr(cut + 1);
      return true;
    }
  }
  return false;
}

bool ImageFileBeneath(const std::string& root, std::string_view relative,
                      std::string& image, std::string& inside) {
  struct stat st;
  if (stat(root.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    image = root;
    inside.clear();
  } else if (errno != ENOTDIR || !SplitImagePath(root, image, inside)) {
    return false;
  }
  for (const std::string& part : ImagePathComponents(relative))
    inside += (inside.empty() ? "" : "/") + part;
  return true;
}

HostResult OpenImageFile(const std::string& imagePath, std::string_view path,
                         int& fd) {
  fd = -1;
  HostResult r;
  std::unique_ptr<DiscImage> image = DiscImage::Open(imagePath, r);
  if (!image) {
    // A drive whose image cannot be read has no files.
    r.error = ENOENT;
    r.dosError = 2;
    return r;
  }
  ImageEntry entry;
  r = image->Find(path, entry);
  if (!r) {
    // The message keeps the true cause while the codes say "file not found", also when Find failed
    // on a damaged directory.
    r.error = ENOENT;
    r.dosError = 2;
    return r;
  }
  if (entry.directory)
    return NotThere(imagePath, path, "a directory, not a file");
  int out = memfd_create("keld-image-file", MFD_CLOEXEC);
  if (out < 0) {
    int err = errno;
    return Fail(
        err, DosErrorCode(err),
        imagePath + ":" + std::string(path) + ": " + std::strerror(err));
  }
  r = image->CopyTo(entry, out);
  if (r) {
    // Set after the copy, because each write moves the modification time.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = entry.stamp.seconds;
    times[0].tv_nsec = times[1].tv_nsec = entry.stamp.nanoseconds;
    futimens(out, times);
    if (lseek(out, 0, SEEK_SET) != 0) r = Broken(imagePath, "cannot rewind");
  }
  if (!r) {
    close(out);
    // DOS 21 becomes "file not found", as above; other codes, such as those of a failed write,
    // pass through.
    if (r.dosError == 21) {
      r.error = ENOENT;
      r.dosError = 2;
    }
    return r;
  }
  fd = out;
  return {};
}

}  // namespace keld
