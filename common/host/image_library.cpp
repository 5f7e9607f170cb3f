#include "common/host/image_library.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/host/dir_listing.h"
#include "common/host/disc_image.h"
#include "common/host/files.h"
#include "common/text/text.h"

namespace keld {

namespace {

// What tells one file from its replacement: size, date stamp, change
// time and inode (all 0 for a file that is not there).
struct FileMarks {
  int64_t size = 0, seconds = 0, nanoseconds = 0;
  int64_t changeSeconds = 0, changeNanoseconds = 0, inode = 0;

  bool operator==(const FileMarks& o) const {
    return size == o.size && seconds == o.seconds &&
           nanoseconds == o.nanoseconds && changeSeconds == o.changeSeconds &&
           changeNanoseconds == o.changeNanoseconds && inode == o.inode;
  }
};

FileMarks MarksOf(const struct stat& st) {
  FileMarks m;
  m.size = static_cast<int64_t>(st.st_size);
  m.seconds = st.st_mtim.tv_sec;
  m.nanoseconds = st.st_mtim.tv_nsec;
  m.changeSeconds = st.st_ctim.tv_sec;
  m.changeNanoseconds = st.st_ctim.tv_nsec;
  m.inode = static_cast<int64_t>(st.st_ino);
  return m;
}

struct CacheLine {
  uint32_t fingerprint = 0, key = 0;
  FileMarks image;
  // A .cue sheet's file of sectors, which holds the disc: replaced behind
  // an unchanged sheet, it is another disc all the same.
  FileMarks data;

  bool SameFiles(const CacheLine& o) const {
    return image == o.image && data == o.data;
  }
};

// The numbers of a line: fingerprint, key and the image file's six; a
// .cue sheet's line has its file of sectors' six after them.
constexpr size_t kCacheNumbers = 8;
constexpr size_t kCueCacheNumbers = 14;

bool IsCueName(const std::string& name) {
  return name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".cue");
}

// Up to 18 digits: every such number fits 64 bits (19 nines do not).
bool ParseNumber(std::string_view text, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The cache of a library of thousands of images is a few hundred
// kilobytes; a larger file is no cache of ours and is made afresh.
constexpr size_t kCacheBytes = 16 << 20;

std::map<std::string, CacheLine> ReadCache(const std::string& cacheFile) {
  std::map<std::string, CacheLine> cache;
  std::string data;
  if (!ReadSmallFile(cacheFile, kCacheBytes, data)) return cache;
  for (const std::string& line : SplitLines(data)) {
    // The numbers, then the name (which has no ",").  The count of
    // numbers must be the one of the name's kind: a line of an earlier
    // version (four numbers; eight for a .cue sheet, without its file of
    // sectors) is no line here, and its image is read again.
    const size_t last = line.rfind(',');
    if (last == std::string::npos || last + 1 >= line.size()) continue;
    const std::string name = line.substr(last + 1);
    std::vector<std::string_view> f;
    size_t start = 0;
    while (start <= last && f.size() <= kCueCacheNumbers) {
      const size_t comma = line.find(',', start);
      f.push_back(std::string_view(line).substr(start, comma - start));
      start = comma + 1;
    }
    const bool cue = IsCueName(name);
    if (f.size() != (cue ? kCueCacheNumbers : kCacheNumbers)) continue;
    int64_t n[kCueCacheNumbers] = {};
    bool ok = true;
    for (size_t i = 0; i < f.size(); ++i) ok = ok && ParseNumber(f[i], n[i]);
    if (!ok || n[0] > 0xffffffffLL || n[1] > 0xffffffffLL) continue;
    CacheLine c;
    c.fingerprint = static_cast<uint32_t>(n[0]);
    c.key = static_cast<uint32_t>(n[1]);
    for (auto [marks, at] : {std::pair{&c.image, 2}, std::pair{&c.data, 8}}) {
      marks->size = n[at];
      marks->seconds = n[at + 1];
      marks->nanoseconds = n[at + 2];
      marks->changeSeconds = n[at + 3];
      marks->changeNanoseconds = n[at + 4];
      marks->inode = n[at + 5];
    }
    cache[name] = c;
  }
  return cache;
}

std::string CacheText(const std::string& name, const CacheLine& c) {
  std::string text =
      std::to_string(c.fingerprint) + "," + std::to_string(c.key) + ",";
  auto add = [&text](const FileMarks& m) {
    for (int64_t n : {m.size, m.seconds, m.nanoseconds, m.changeSeconds,
                      m.changeNanoseconds, m.inode})
      text += std::to_string(n) + ",";
  };
  add(c.image);
  if (IsCueName(name)) add(c.data);
  return text + name + "\r\n";
}

bool IsImageName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  if (name.find_first_of(",\\\r\n") != std::string::npos) return false;
  // A .cue sheet stands for its .bin, which is no member of its own.
  if (name.size() <= 4) return false;
  const std::string suffix = name.substr(name.size() - 4);
  return EqualsNoCase(suffix, ".iso") || EqualsNoCase(suffix, ".cue") ||
         EqualsNoCase(suffix, ".nrg");
}

}  // namespace

std::vector<LibraryImage> LoadImageLibrary(const std::string& folder,
                                           const std::string& cacheFile) {
  std::vector<LibraryImage> library;
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d))
      if (IsImageName(e->d_name)) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  const std::map<std::string, CacheLine> cache = ReadCache(cacheFile);
  std::map<std::string, CacheLine> fresh;
  bool changed = false;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    CacheLine now;
    now.image = MarksOf(st);
    if (IsCueName(name)) {
      const std::string data = CueSheetDataFile(path);
      struct stat dataStat;
      if (!data.empty() && stat(data.c_str(), &dataStat) == 0)
        now.data = MarksOf(dataStat);
    }
    auto known = cache.find(name);
    if (known != cache.end() && known->second.SameFiles(now)) {
      now.fingerprint = known->second.fingerprint;
      now.key = known->second.key;
    } else {
      DirectoryMarks(path, now.fingerprint, now.key);
      changed = true;
    }
    fresh[name] = now;
    library.push_back(LibraryImage{path, now.fingerprint, now.key});
  }
  if (changed || fresh.size() != cache.size()) {
    std::string text;
    for (const auto& [name, c] : fresh) text += CacheText(name, c);
    // A cache that cannot be written costs only time at the next log-in.
    ReplaceFile(cacheFile, text);
  }
  return library;
}

std::vector<LibraryImage> HostImageLibrary(const HostSettings& settings) {
  std::string folder = HostSetting(settings, "IMAGES");
  if (folder.empty()) return {};
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder[0] != '/') folder = settings.homeDir + "/" + folder;
  return LoadImageLibrary(folder, settings.homeDir + "/" + kImageCacheFile);
}

bool HeaderListingKey(std::string_view fingerprintText, uint32_t& key) {
  const size_t mark = fingerprintText.find('#');
  if (mark == std::string_view::npos) return false;
  const std::string digits = TrimText(fingerprintText.substr(mark + 1));
  if (digits.size() != 8) return false;
  uint32_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return false;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  key = value;
  return true;
}

std::string ListingKeyText(uint32_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "#%08X", key);
  return text;
}

LibraryPick PickLibraryImage(const std::vector<LibraryImage>& library,
                             uint32_t fingerprint, const uint32_t* key) {
  LibraryPick pick;
  if (fingerprint == 0) return pick;
  std::vector<const LibraryImage*> alike, keyed;
  for (const LibraryImage& image : library) {
    if (image.fingerprint != fingerprint) continue;
    alike.push_back(&image);
    if (key && image.key == *key) keyed.push_back(&image);
  }
  const std::vector<const LibraryImage*>& chosen = key ? keyed : alike;
  if (chosen.size() == 1) {
    pick.image = chosen[0]->path;
    return pick;
  }
  // Two images of the same key are two copies of one root listing: which
  // disc lies below it no mark tells.
  for (const LibraryImage* image : chosen.empty() ? alike : chosen)
    pick.passedOver.push_back(*image);
  return pick;
}

std::string PassedOverText(uint32_t fingerprint, const uint32_t* key,
                           const LibraryPick& pick) {
  std::string images;
  bool keyMatched = false;
  for (const LibraryImage& image : pick.passedOver) {
    const size_t slash = image.path.rfind('/');
    images += std::string(images.empty() ? "" : ", ") +
              (slash == std::string::npos ? image.path
                                          : image.path.substr(slash + 1)) +
              " " + ListingKeyText(image.key);
    keyMatched = keyMatched || (key && image.key == *key);
  }
  std::string text = "Image library: fingerprint " +
                     std::to_string(fingerprint) + " served by no image: ";
  if (!key)
    text += "no key in the CD's header to choose among ";
  else if (keyMatched)
    text += "key " + ListingKeyText(*key) + " fits more than one of ";
  else
    text += "key " + ListingKeyText(*key) + " fits none of ";
  return text + images;
}

}  // namespace keld
