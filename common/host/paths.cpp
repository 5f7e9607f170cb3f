/*
 * Turns DOS paths, with a drive letter, a CD number or no drive at all, into host paths, and
 * opens, copies, sizes or looks for the files they name. ResolveDosPath does the text side: it
 * finds the drive's root in the settings and matches each component to a directory entry without
 * regard to case. LocateDosFile splits that result into a root and a path below it, which the file
 * calls hand on to the "Beneath" functions so that the lookup starts from that root. Files inside
 * disc images are copied through the image cache; others go through a descriptor.
 */
#include "common/host/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/host/disc_image.h"
#include "common/host/image_cache.h"
#include "common/text/text.h"

namespace keld {

namespace {

// Only C, D and E have a root without a setting; the empty string tells DriveRoot that the letter
// is unmapped.
std::string DefaultDriveRoot(char letter) {
  switch (letter) {
    case 'C':
      return "/";
    case 'D':
      return "/media/cdrom0";
    case 'E':
      return "/media/cdrom1";
    default:
      return "";
  }
}

// An empty `dir` stands for the current directory, so the name stays relative instead of turning
// into "/name".
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// lstat does not follow links, so a symbolic link counts as an entry even when its target is gone.
bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` that equals `name` without regard to letter case;
// the first in byte order when several do, empty when none does.
std::string FindEntryNoCase(const std::string& dir, const std::string& name) {
  // A directory that cannot be opened gives the same empty answer as one without a match.
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string best;
  while (struct dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (!EqualsNoCase(entry, name)) continue;
    // readdir promises no order, so taking the smallest name keeps the choice the same from run to
    // run. `best` owns its copy because the next readdir may overwrite the entry.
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

// Length of the drive part including its colon, 0 when there is none. "17:\A" gives 3 and "D:\A"
// gives 2, while "1234:" gives 0: the scan takes up to four digits just to see that there are more
// than three. A number of several digits may not start with 0. Any single character before a colon
// counts as a drive here; whether it is a valid one is decided by DriveRootOf.
size_t DrivePrefixLength(std::string_view path) {
  size_t digits = 0;
  while (digits < path.size() && digits < 4 && path[digits] >= '0' &&
         path[digits] <= '9')
    ++digits;
  if (digits > 0 && digits <= 3 && digits < path.size() &&
      path[digits] == ':' && path[0] != '0')
    return digits + 1;
  if (path.size() >= 2 && path[1] == ':') return 2;
  return 0;
}

namespace {

// The root of a drive named before the ":" of a path.
HostPath DriveRootOf(const HostSettings& settings, std::string_view name) {
  // Names that start with a digit are looked up whole as a settings key; for others DriveRoot
  // takes the first character. An empty name is passed as ':', which DriveRoot rejects as no
  // letter.
  if (name.empty() || name[0] < '0' || name[0] > '9')
    return DriveRoot(settings, name.empty() ? ':' : name[0]);
  std::string key(name);
  std::string root = HostSetting(settings, key);
  if (root.empty())
    return Failure("drive " + key + ": is no CD of the image library");
  HostPath r;
  r.ok = true;
  r.path = root;
  return r;
}

}  // namespace

HostPath DriveRoot(const HostSettings& settings, char driveLetter) {
  char letter =
      static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter)));
  if (letter < 'A' || letter > 'Z')
    return Failure(std::string("not a drive letter: ") + driveLetter + ":");
  std::string key(1, letter);
  // A key present in the settings shuts out the built-in root, even when its value comes back
  // empty: the drive is then reported as unmapped.
  std::string root = settings.values.count(key) ? HostSetting(settings, key)
                                                : DefaultDriveRoot(letter);
  if (root.empty())
    return Failure("drive " + key + ": is not mapped (no " + key +
                   "= line in HOST.CFG)");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // A relative root is taken from homeDir, not from the directory the program happens to run in.
  if (root[0] != '/') root = JoinPath(settings.homeDir, root);
  HostPath r;
  r.ok = true;
  r.path = root;
  return r;
}

bool IsOfflinePath(std::string_view dosPath) {
  return dosPath.size() >= 2 && dosPath[0] == '#' && dosPath[1] == ':';
}

HostPath ResolveDosPath(const HostSettings& settings,
                        std::string_view dosPath) {
  if (dosPath.empty()) return Failure("empty path");
  std::string shown(dosPath);
  if (IsOfflinePath(dosPath))
    return Failure(shown + ": the CD is off-line; #: names no file");
  std::string text(dosPath);
  for (char& c : text)
    if (c == '\\') c = '/';

  std::string path;  // resolved so far: "" relative, else a host prefix
  std::string rest;
  // "D:A.TXT" and "D:\A.TXT" come out the same, since the empty component before the slash is
  // skipped below: a drive has no current directory of its own.
  if (size_t drive = DrivePrefixLength(text)) {
    HostPath root =
        DriveRootOf(settings, std::string_view(text).substr(0, drive - 1));
    if (!root.ok) return Failure(shown + ": " + root.error);
    path = root.path;
    rest = text.substr(drive);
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
    // The name as written wins over a match in other case. With SUB on disc, "D:\sub\a.txt" finds
    // no "sub", takes SUB and goes on from there. ".." is neither looked up nor folded away; it
    // stays in the path as text.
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

namespace {

// The directory a DOS path's file is looked up from (its drive's, or the
// host's root) and the path below it.
HostResult LocateDosFile(const HostSettings& settings, std::string_view dosPath,
                         std::string& root, std::string& relative) {
  HostResult failed;
  failed.ok = false;
  failed.error = ENOENT;
  failed.dosError = 3;
  HostPath file = ResolveDosPath(settings, dosPath);
  if (!file.ok) {
    failed.message = file.error;
    return failed;
  }
  root = "/";
  relative = file.path;
  if (size_t prefix = DrivePrefixLength(dosPath)) {
    HostPath drive = DriveRootOf(settings, dosPath.substr(0, prefix - 1));
    if (!drive.ok) {
      failed.message = drive.error;
      return failed;
    }
    root = drive.path;
    // The resolver joins the drive's directory and the rest, so the file
    // lies under it by its text; the walk makes sure it does on disk.
    if (root != "/" &&
        (file.path.compare(0, root.size(), root) != 0 ||
         (file.path.size() > root.size() && file.path[root.size()] != '/'))) {
      failed.message = std::string(dosPath) + ": not on its drive";
      return failed;
    }
    // With the root /media/cdrom0, the file /media/cdrom0/SUB/A.TXT leaves /SUB/A.TXT; under the
    // root "/" the path stays whole.
    relative = file.path.substr(root == "/" ? 0 : root.size());
  } else if (std::string image, inside;
             SplitImagePath(relative, image, inside) && !inside.empty()) {
    // A host path into an image (a CD served from the image library) is
    // confined to that image.
    root = image;
    relative = inside;
  } else if (relative[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      failed.error = errno;
      failed.message = file.path + ": the current directory is unknown";
      return failed;
    }
    relative = JoinPath(cwd, relative);
  }
  return {};
}

}  // namespace

// On success the caller owns `fd` and must close it; it is -1 when the path could not be located.
HostResult OpenDosFile(const HostSettings& settings, std::string_view dosPath,
                       int& fd, std::string* hostPath) {
  fd = -1;
  std::string root, relative;
  HostResult located = LocateDosFile(settings, dosPath, root, relative);
  if (!located) return located;
  return OpenFileBeneath(root, relative, fd, hostPath);
}

bool DosPathInImage(const HostSettings& settings, std::string_view dosPath) {
  std::string root, relative, image, inside;
  return LocateDosFile(settings, dosPath, root, relative) &&
         ImageFileBeneath(root, relative, image, inside);
}

// Success with `inImage` false means that nothing was copied because the file is not in an image,
// so callers must look at both. `out` stays open, and `stamp` is set only once the entry is found
// to be a file.
HostResult CopyDosImageFile(const HostSettings& settings,
                            std::string_view dosPath, int out, FileStamp& stamp,
                            bool& inImage) {
  inImage = false;
  std::string root, relative;
  HostResult located = LocateDosFile(settings, dosPath, root, relative);
  if (!located) return located;
  std::string imagePath, inside;
  if (!ImageFileBeneath(root, relative, imagePath, inside)) return {};
  inImage = true;
  // A run that copies many files of one image opens it once and reads
  // each of its directories once (image_cache.h).
  std::shared_ptr<const DiscImage> image;
  ImageEntry entry;
  HostResult r = FindInCachedImage(imagePath, inside, image, entry);
  if (r && entry.directory) {
    r.ok = false;
    r.message = std::string(dosPath) + ": a directory, not a file";
  }
  if (!r) {
    r.error = ENOENT;
    r.dosError = 2;
    return r;
  }
  stamp = entry.stamp;
  return image->CopyTo(entry, out);
}

HostResult CopyDosFile(const HostSettings& settings, std::string_view dosPath,
                       const std::string& to, bool keepStamp,
                       FailedCopy failed) {
  // Outside an image the source is opened before CopyOpenedFile is given the destination, so a
  // missing source leaves `to` untouched.
  if (!DosPathInImage(settings, dosPath)) {
    int in = -1;
    HostResult opened = OpenDosFile(settings, dosPath, in);
    if (!opened) return opened;
    HostResult copied = CopyOpenedFile(in, std::string(dosPath), to, keepStamp,
                                       failed == FailedCopy::kRemove);
    close(in);
    return copied;
  }
  // Looked up before the destination is touched: a file that is not there
  // leaves no empty copy behind.
  if (!DosFileThere(settings, dosPath)) {
    HostResult r;
    r.ok = false;
    r.error = ENOENT;
    r.dosError = 2;
    r.message = std::string(dosPath) + ": not there";
    return r;
  }
  auto failure = [&](int err) {
    HostResult r;
    r.ok = false;
    r.error = err;
    r.dosError = DosErrorCode(err);
    r.message = std::string(dosPath) + " -> " + to + ": " + std::strerror(err);
    return r;
  };
  const int out =
      open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return failure(errno);
  FileStamp stamp;
  bool inImage = false;
  HostResult copied = CopyDosImageFile(settings, dosPath, out, stamp, inImage);
  // close can report a write error that came late, so it counts as a failed copy, but it does not
  // replace an earlier error. The stamp follows the close, as later writes would move the
  // modification time again.
  if (close(out) != 0 && copied) copied = failure(errno);
  if (copied && keepStamp && !SetFileStamp(to, stamp)) copied = failure(errno);
  // Without kRemove a partial copy stays where it is. A destination that could not be opened has
  // returned earlier and is not unlinked.
  if (!copied && failed == FailedCopy::kRemove) unlink(to.c_str());
  return copied;
}

bool DosFileThere(const HostSettings& settings, std::string_view dosPath) {
  std::string root, relative;
  if (!LocateDosFile(settings, dosPath, root, relative)) return false;
  // A file of an image is looked up, not copied out.
  std::string image, inside;
  if (ImageFileBeneath(root, relative, image, inside)) {
    std::shared_ptr<const DiscImage> opened;
    ImageEntry entry;
    return FindInCachedImage(image, inside, opened, entry) && !entry.directory;
  }
  // Outside an image the test is a real open, so a file that cannot be opened counts as not there.
  int fd = -1;
  if (!OpenFileBeneath(root, relative, fd)) return false;
  close(fd);
  return true;
}

char PathSeparatorOf(std::string_view dir) {
  return !dir.empty() && dir[0] == '/' ? '/' : '\\';
}

std::string JoinDosPath(std::string_view dir, std::string_view name) {
  // Taken before the trailing separators go: "/" shrinks to an empty string, which would then ask
  // for a backslash. "/" and "A" give "/A", "D:\" and "A" give "D:\A".
  const char separator = PathSeparatorOf(dir);
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/'))
    dir.remove_suffix(1);
  return std::string(dir) + separator + std::string(name);
}

// -1 when the path cannot be located.
int64_t DosFileSize(const HostSettings& settings, std::string_view dosPath) {
  std::string root, relative;
  if (!LocateDosFile(settings, dosPath, root, relative)) return -1;
  return FileSizeBeneath(root, relative);
}

// True for a name that stays a single component when joined to a directory. ".." is refused
// anywhere, so "A..B" fails too.
bool IsPlainFileName(std::string_view name) {
  if (name.empty()) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    // As a signed char, bytes from 128 up would be negative and fall under the test for control
    // characters; unsigned, they pass.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 32 || u == 127) return false;
  }
  return name != ".";
}

}  // namespace keld
