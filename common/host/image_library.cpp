#include "common/host/image_library.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "common/host/dir_listing.h"
#include "common/host/files.h"
#include "common/text/text.h"

namespace keld {

namespace {

struct CacheLine {
  uint32_t fingerprint = 0;
  int64_t size = 0, seconds = 0, nanoseconds = 0;
};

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
    // Four numbers, then the name (which has no ",").
    std::vector<std::string_view> f;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      size_t comma = line.find(',', start);
      if (comma == std::string::npos) break;
      f.push_back(std::string_view(line).substr(start, comma - start));
      start = comma + 1;
    }
    if (f.size() != 4 || start >= line.size()) continue;
    int64_t n[4];
    bool ok = true;
    for (int i = 0; i < 4; ++i) ok = ok && ParseNumber(f[i], n[i]);
    if (!ok || n[0] > 0xffffffffLL) continue;
    cache[line.substr(start)] =
        CacheLine{static_cast<uint32_t>(n[0]), n[1], n[2], n[3]};
  }
  return cache;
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
    CacheLine now{0, static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec};
    auto known = cache.find(name);
    if (known != cache.end() && known->second.size == now.size &&
        known->second.seconds == now.seconds &&
        known->second.nanoseconds == now.nanoseconds) {
      now.fingerprint = known->second.fingerprint;
    } else {
      now.fingerprint = DirectoryFingerprint(path);
      changed = true;
    }
    fresh[name] = now;
    library.push_back(LibraryImage{path, now.fingerprint});
  }
  if (changed || fresh.size() != cache.size()) {
    std::string text;
    for (const auto& [name, c] : fresh)
      text += std::to_string(c.fingerprint) + "," + std::to_string(c.size) +
              "," + std::to_string(c.seconds) + "," +
              std::to_string(c.nanoseconds) + "," + name + "\r\n";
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

std::string LibraryImageFor(const std::vector<LibraryImage>& library,
                            uint32_t fingerprint) {
  std::string found;
  if (fingerprint == 0) return found;
  for (const LibraryImage& image : library)
    if (image.fingerprint == fingerprint) found = image.path;
  return found;
}

}  // namespace keld
