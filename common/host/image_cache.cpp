#include "common/host/image_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "common/text/text.h"

namespace keld {

namespace {

// A batch run of the server checks every CD's image, then copies out of
// each: a few dozen open images cover a run of that many CDs, and a
// library of hundreds is never held open at once.
constexpr size_t kOpenImages = 32;
// Entries kept of one image's directories (a few hundred bytes each).
constexpr size_t kEntriesKept = 200000;

struct ImageIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {}, changed = {};

  bool operator==(const ImageIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

struct OpenImage {
  ImageIdentity identity;
  // A .cue sheet's file of sectors, where its disc lies: replaced behind
  // the unchanged sheet, it is another disc.
  std::string dataPath;
  ImageIdentity dataIdentity;
  std::shared_ptr<const DiscImage> image;
  std::map<std::string, std::vector<ImageEntry>> directories;
  size_t entries = 0;
  uint64_t lastUse = 0;
};

std::mutex lock;
std::map<std::string, OpenImage> images;
uint64_t uses = 0;

bool IdentityOf(const std::string& path, ImageIdentity& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  return true;
}

// With `lock` held: the cache's entry of an image, opened when it is not
// there or its file is no longer the one opened; null with `result`.
OpenImage* Opened(const std::string& path, HostResult& result) {
  ImageIdentity now;
  const bool known = IdentityOf(path, now);
  auto found = images.find(path);
  if (found != images.end() && known && found->second.identity == now) {
    ImageIdentity data;
    if (found->second.dataPath.empty() ||
        (IdentityOf(found->second.dataPath, data) &&
         found->second.dataIdentity == data)) {
      found->second.lastUse = ++uses;
      return &found->second;
    }
  }
  if (found != images.end()) images.erase(found);
  std::unique_ptr<DiscImage> image = DiscImage::Open(path, result);
  if (!image) return nullptr;
  if (images.size() >= kOpenImages) {
    auto oldest = std::min_element(images.begin(), images.end(),
                                   [](const auto& a, const auto& b) {
                                     return a.second.lastUse < b.second.lastUse;
                                   });
    images.erase(oldest);
  }
  OpenImage& entry = images[path];
  entry.identity = now;
  entry.dataPath = CueSheetDataFile(path);
  if (!entry.dataPath.empty() &&
      !IdentityOf(entry.dataPath, entry.dataIdentity))
    entry.dataPath.clear();
  entry.image = std::move(image);
  entry.lastUse = ++uses;
  return &entry;
}

std::string Joined(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += (i ? "/" : "") + parts[i];
  return path;
}

// With `lock` held: a directory's entries, read once.
const std::vector<ImageEntry>* Directory(OpenImage& open,
                                         const std::string& key,
                                         HostResult& result) {
  auto found = open.directories.find(key);
  if (found != open.directories.end()) return &found->second;
  std::vector<ImageEntry> entries;
  result = open.image->List(key, entries);
  if (!result) return nullptr;
  if (open.entries + entries.size() > kEntriesKept) {
    open.directories.clear();
    open.entries = 0;
  }
  open.entries += entries.size();
  return &(open.directories[key] = std::move(entries));
}

}  // namespace

std::shared_ptr<const DiscImage> CachedImage(const std::string& imagePath,
                                             HostResult& result) {
  std::lock_guard<std::mutex> held(lock);
  OpenImage* open = Opened(imagePath, result);
  return open ? open->image : nullptr;
}

HostResult FindInCachedImage(const std::string& imagePath,
                             std::string_view path,
                             std::shared_ptr<const DiscImage>& image,
                             ImageEntry& entry) {
  std::lock_guard<std::mutex> held(lock);
  HostResult r;
  OpenImage* open = Opened(imagePath, r);
  if (!open) {
    image.reset();
    return r;
  }
  image = open->image;
  const std::vector<std::string> parts = ImagePathComponents(path);
  // The root, a path too deep for the adapter, and every path that finds
  // nothing go to the adapter itself, which says what it says of them.
  if (parts.empty() || static_cast<int>(parts.size()) > kMaxImageDepth)
    return image->Find(path, entry);
  const std::vector<ImageEntry>* dir =
      Directory(*open, Joined(parts, parts.size() - 1), r);
  const ImageEntry* best = nullptr;
  if (dir) {
    const std::string& last = parts.back();
    for (const ImageEntry& e : *dir) {
      if (!EqualsNoCase(e.name, last)) continue;
      if (e.name == last) {
        best = &e;
        break;
      }
      if (!best || e.name < best->name) best = &e;
    }
  }
  if (!best) return image->Find(path, entry);
  entry = *best;
  return {};
}

HostResult ListCachedImage(const std::string& imagePath,
                           std::string_view directory,
                           std::vector<ImageEntry>& entries) {
  std::lock_guard<std::mutex> held(lock);
  HostResult r;
  OpenImage* open = Opened(imagePath, r);
  if (!open) return r;
  const std::vector<std::string> parts = ImagePathComponents(directory);
  if (static_cast<int>(parts.size()) > kMaxImageDepth)
    return open->image->List(directory, entries);
  const std::vector<ImageEntry>* dir =
      Directory(*open, Joined(parts, parts.size()), r);
  if (!dir) return r;
  entries = *dir;
  return {};
}

void ForgetCachedImages() {
  std::lock_guard<std::mutex> held(lock);
  images.clear();
}

}  // namespace keld
