#include "common/host/disc_image.h"

#include <cdio/iso9660.h>
#include <cdio/logging.h>
// utf8.h, unlike the library's other headers, declares no C linkage.
extern "C" {
#include <cdio/utf8.h>
}
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/text/text.h"

namespace keld {

namespace {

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
// the SUSP entries of the record itself (a continuation area is not
// followed), NM parts joined up to 254 bytes, each cut at a NUL; RE gives
// up the Rock Ridge name; an entry of length 0 or an SP with the wrong
// bytes ends the entries with no name.  A Joliet name is cut to the bytes
// its record gives it.  What the library would have read past a record
// for, or skipped without a word, is refused as damage.
struct DirRecord {
  std::string name;        // Rock Ridge, Joliet or plain ISO 9660 name
  bool rockRidge = false;  // the record has Rock Ridge entries
  bool rockName = false;   // the name came from NM entries
  uint32_t mode = 0;       // Rock Ridge PX mode, 0 without one
  bool directory = false;
  uint32_t lsn = 0;
  uint32_t size = 0;
  int64_t stamp = 0;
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

std::vector<std::string> Components(std::string_view path) {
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

}  // namespace

DiscImage::~DiscImage() {
  if (iso_) iso9660_close(Iso(iso_));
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
  if (st.st_size < 17 * kBlock) {
    result = Broken(path, "too short for an ISO 9660 image");
    return nullptr;
  }
  std::unique_ptr<DiscImage> image(new DiscImage);
  image->path_ = path;
  image->imageBytes_ = st.st_size;
  image->iso_ = iso9660_open_ext(path.c_str(), ISO_EXTENSION_ALL);
  if (!image->iso_) {
    result = Broken(path, "not an ISO 9660 image");
    return nullptr;
  }
  std::vector<unsigned char> block(kBlock);
  if (iso9660_iso_seek_read(Iso(image->iso_), block.data(), ISO_PVD_SECTOR,
                            1) != kBlock ||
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
  if (iso9660_ifs_get_joliet_level(Iso(image->iso_)) > 0) {
    // The Joliet tree is that of the first supplementary descriptor with
    // a Joliet escape sequence, where the library found its level.
    bool found = false;
    for (lsn_t b = ISO_PVD_SECTOR + 1;
         static_cast<int64_t>(b + 1) * kBlock <= image->imageBytes_; ++b) {
      if (iso9660_iso_seek_read(Iso(image->iso_), block.data(), b, 1) !=
              kBlock ||
          block[0] == ISO_VD_END)
        break;
      if (block[0] == ISO_VD_SUPPLEMENTARY && block[88] == 0x25 &&
          block[89] == 0x2f &&
          (block[90] == 0x40 || block[90] == 0x43 || block[90] == 0x45)) {
        found = true;
        break;
      }
    }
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
  if (iso9660_iso_seek_read(Iso(iso_), data.data(),
                            static_cast<lsn_t>(directory.lsn),
                            static_cast<long>(blocks)) != blocks * kBlock)
    return Broken(path_, directory.rawPath + ": directory cannot be read");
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
    if (anyRock && rec.rockRidge) *anyRock = true;
    const std::string& raw = rec.name;
    if (raw.empty() || raw == "." || raw == ".." ||
        raw.find('/') != std::string::npos)
      continue;
    if (IsLeftOut(rec)) continue;
    ImageEntry e;
    e.name = ShownName(rec, rockRidge_);
    if (e.name.empty() || e.name == "." || e.name == "..") continue;
    e.rawPath =
        directory.rawPath == "/" ? "/" + raw : directory.rawPath + "/" + raw;
    e.directory = rec.directory;
    e.size = rec.size;
    e.lsn = rec.lsn;
    e.stamp.seconds = rec.stamp;
    entries.push_back(std::move(e));
  }
  return {};
}

HostResult DiscImage::List(std::string_view directory,
                           std::vector<ImageEntry>& entries) const {
  ImageEntry dir;
  HostResult found = Find(directory, dir);
  if (!found) return found;
  if (!dir.directory) {
    HostResult r = NotThere(path_, directory, "not a directory");
    r.error = ENOTDIR;
    r.dosError = 3;
    return r;
  }
  return ListRaw(dir, entries, nullptr);
}

HostResult DiscImage::Find(std::string_view path, ImageEntry& entry) const {
  std::vector<std::string> parts = Components(path);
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

HostResult DiscImage::CopyTo(const ImageEntry& file, int out) const {
  if (file.directory)
    return NotThere(path_, file.rawPath, "a directory, not a file");
  const int64_t blocks = (file.size + kBlock - 1) / kBlock;
  if (static_cast<int64_t>(file.lsn) * kBlock + file.size > imageBytes_)
    return Broken(path_, file.rawPath +
                             ": file lies beyond the image's end "
                             "(truncated or damaged image)");
  std::vector<char> buffer(static_cast<size_t>(kCopyBlocks * kBlock));
  int64_t left = file.size;
  for (int64_t done = 0; done < blocks; done += kCopyBlocks) {
    const int64_t n = std::min(kCopyBlocks, blocks - done);
    // The last block of an image may be cut short of a whole block.
    const int64_t wanted = std::min(n * kBlock, left);
    long got = iso9660_iso_seek_read(
        Iso(iso_), buffer.data(), static_cast<lsn_t>(file.lsn + done),
        static_cast<long>((wanted + kBlock - 1) / kBlock));
    if (got < wanted)
      return Broken(path_, file.rawPath + ": cannot be read from the image");
    if (!WriteAll(out, std::string_view(buffer.data(),
                                        static_cast<size_t>(wanted)))) {
      int err = errno;
      return Fail(err, DosErrorCode(err),
                  path_ + ":" + file.rawPath + ": " + std::strerror(err));
    }
    left -= wanted;
  }
  return {};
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
  for (const std::string& part : Components(relative))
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
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = entry.stamp.seconds;
    times[0].tv_nsec = times[1].tv_nsec = entry.stamp.nanoseconds;
    futimens(out, times);
    if (lseek(out, 0, SEEK_SET) != 0) r = Broken(imagePath, "cannot rewind");
  }
  if (!r) {
    close(out);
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
