#include "common/host/paths.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "common/text/text.h"

namespace keld {

namespace {

std::string DefaultDriveRoot(char letter) {
  switch (letter) {
    case 'C': return "/";
    case 'D': return "/media/cdrom0";
    case 'E': return "/media/cdrom1";
    default: return "";
  }
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` that equals `name` without regard to letter case;
// the first in byte order when several do, empty when none does.
std::string FindEntryNoCase(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string best;
  while (struct dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (!EqualsNoCase(entry, name)) continue;
    if (best.empty() || entry < best) best = entry;
  }
  closedir(d);
  return best;
}

HostPath Failure(std::string error) {
  HostPath r;
  r.error = std::move(error);
  return r;
}

}  // namespace

HostPath DriveRoot(const HostSettings& settings, char driveLetter) {
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter)));
  if (letter < 'A' || letter > 'Z')
    return Failure(std::string("not a drive letter: ") + driveLetter + ":");
  std::string key(1, letter);
  std::string root = settings.values.count(key)
                         ? HostSetting(settings, key)
                         : DefaultDriveRoot(letter);
  if (root.empty())
    return Failure("drive " + key + ": is not mapped (no " + key +
                   "= line in HOST.CFG)");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root[0] != '/') root = JoinPath(settings.homeDir, root);
  HostPath r;
  r.ok = true;
  r.path = root;
  return r;
}

bool IsOfflinePath(std::string_view dosPath) {
  return dosPath.size() >= 2 && dosPath[0] == '#' && dosPath[1] == ':';
}

HostPath ResolveDosPath(const HostSettings& settings, std::string_view dosPath) {
  if (dosPath.empty()) return Failure("empty path");
  std::string shown(dosPath);
  if (IsOfflinePath(dosPath))
    return Failure(shown + ": the CD is off-line; #: names no file");
  std::string text(dosPath);
  for (char& c : text)
    if (c == '\\') c = '/';

  std::string path;  // resolved so far: "" relative, else a host prefix
  std::string rest;
  if (text.size() >= 2 && text[1] == ':') {
    HostPath root = DriveRoot(settings, text[0]);
    if (!root.ok) return Failure(shown + ": " + root.error);
    path = root.path;
    rest = text.substr(2);
  } else if (text[0] == '/') {
    path = "/";
    rest = text.substr(1);
  } else {
    rest = text;
  }

  // Once a component has no entry, nothing below it can exist either:
  // the rest keeps the names as written without further lookups.
  bool lookUp = true;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string component = rest.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    std::string candidate = JoinPath(path, component);
    if (lookUp && component != ".." && !EntryExists(candidate)) {
      std::string found = FindEntryNoCase(path, component);
      if (found.empty())
        lookUp = false;
      else
        candidate = JoinPath(path, found);
    }
    path = candidate;
  }
  HostPath r;
  r.ok = true;
  r.path = path.empty() ? "." : path;
  return r;
}

HostResult OpenDosFile(const HostSettings& settings, std::string_view dosPath,
                       int& fd, std::string* hostPath) {
  fd = -1;
  HostResult failed;
  failed.ok = false;
  failed.error = ENOENT;
  failed.dosError = 3;
  HostPath file = ResolveDosPath(settings, dosPath);
  if (!file.ok) {
    failed.message = file.error;
    return failed;
  }
  std::string root = "/";
  std::string relative = file.path;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    HostPath drive = DriveRoot(settings, dosPath[0]);
    if (!drive.ok) {
      failed.message = drive.error;
      return failed;
    }
    root = drive.path;
    // The resolver joins the drive's directory and the rest, so the file
    // lies under it by its text; the walk makes sure it does on disk.
    if (root != "/" && (file.path.compare(0, root.size(), root) != 0 ||
                        (file.path.size() > root.size() &&
                         file.path[root.size()] != '/'))) {
      failed.message = std::string(dosPath) + ": not on its drive";
      return failed;
    }
    relative = file.path.substr(root == "/" ? 0 : root.size());
  } else if (relative[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      failed.error = errno;
      failed.message = file.path + ": the current directory is unknown";
      return failed;
    }
    relative = JoinPath(cwd, relative);
  }
  return OpenFileBeneath(root, relative, fd, hostPath);
}

bool DosFileThere(const HostSettings& settings, std::string_view dosPath) {
  int fd = -1;
  if (!OpenDosFile(settings, dosPath, fd)) return false;
  close(fd);
  return true;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty()) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 32 || u == 127) return false;
  }
  return name != ".";
}

}  // namespace keld
