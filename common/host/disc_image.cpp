#include "common/host/disc_image.h"

#include <cdio/iso9660.h>
#include <cdio/logging.h>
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

// The name the lists see (see the header).
std::string ShownName(const iso9660_stat_t& s, bool rockRidge) {
  std::string name = s.filename;
  if (rockRidge && s.rr.b3_rock == yep) return name;
  size_t semi = name.rfind(';');
  if (semi != std::string::npos) name.erase(semi);
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

FileStamp StampOf(const iso9660_stat_t& s) {
  struct tm tm = s.tm;
  long offset = tm.tm_gmtoff;
  FileStamp stamp;
  stamp.seconds = static_cast<int64_t>(timegm(&tm)) - offset;
  return stamp;
}

bool IsLeftOut(const iso9660_stat_t& s) {
  if (s.rr.b3_rock != yep) return false;
  mode_t mode = s.rr.st_mode;
  if (mode == 0) return false;
  return !S_ISDIR(mode) && !S_ISREG(mode);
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
  // Rock Ridge lives in the primary tree; the Joliet tree is read only
  // when the primary one has no Rock Ridge names.
  for (iso_extension_mask_t mask :
       {static_cast<iso_extension_mask_t>(ISO_EXTENSION_ROCK_RIDGE),
        static_cast<iso_extension_mask_t>(ISO_EXTENSION_ALL)}) {
    if (image->iso_) iso9660_close(Iso(image->iso_));
    image->iso_ = iso9660_open_ext(path.c_str(), mask);
    if (!image->iso_) {
      result = Broken(path, "not an ISO 9660 image");
      return nullptr;
    }
    iso9660_stat_t* root = iso9660_ifs_stat(Iso(image->iso_), "/");
    if (!root || root->type != iso9660_stat_s::_STAT_DIR) {
      if (root) iso9660_stat_free(root);
      result = Broken(path, "the image has no root directory");
      return nullptr;
    }
    image->root_.directory = true;
    image->root_.rawPath = "/";
    image->root_.size = root->size;
    image->root_.lsn = root->lsn;
    iso9660_stat_free(root);
    if (mask == ISO_EXTENSION_ALL) break;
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
  }
  // Nothing of Rock Ridge: the Joliet tree when there is one, else the
  // plain names; the root must be readable either way.
  std::vector<ImageEntry> entries;
  HostResult listed = image->ListRaw(image->root_, entries, nullptr);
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
  if (directory.size > kMaxImageDirBytes ||
      static_cast<int64_t>(directory.lsn) * kBlock + directory.size >
          imageBytes_)
    return Broken(path_, directory.rawPath +
                             ": directory lies beyond the image's end "
                             "(truncated or damaged image)");
  CdioList_t* list = iso9660_ifs_readdir(Iso(iso_), directory.rawPath.c_str());
  if (!list)
    return Broken(path_, directory.rawPath + ": directory cannot be read");
  CdioListNode_t* node;
  _CDIO_LIST_FOREACH(node, list) {
    auto* s = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
    if (!s) continue;
    if (anyRock && s->rr.b3_rock == yep) *anyRock = true;
    std::string raw = s->filename;
    if (raw.empty() || raw == "." || raw == ".." ||
        raw.find('/') != std::string::npos || raw.find('\0') != raw.npos)
      continue;
    if (IsLeftOut(*s)) continue;
    ImageEntry e;
    e.name = ShownName(*s, rockRidge_);
    if (e.name.empty() || e.name == "." || e.name == "..") continue;
    e.rawPath =
        directory.rawPath == "/" ? "/" + raw : directory.rawPath + "/" + raw;
    e.directory = s->type == iso9660_stat_s::_STAT_DIR;
    e.size = s->size;
    e.lsn = s->lsn;
    e.stamp = StampOf(*s);
    entries.push_back(std::move(e));
  }
  iso9660_filelist_free(list);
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
