/*
 * Carries out the host's file operations through POSIX calls and gives failures back as a
 * HostResult holding the errno, a DOS code and a message. Moves across file systems and plain
 * copies share one data copier, which lets the kernel do the work where it can and then reads to
 * the real end. Lookups below a root walk one open directory descriptor at a time, and the size,
 * listing and reading functions build on that walk. The bounded reader and the stdio openers open
 * first without blocking, then check the descriptor they hold. Throughout, errno is saved before
 * any clean-up call that could overwrite it.
 */
#include "common/host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/host/disc_image.h"
#include "common/text/text.h"

namespace keld {

namespace {

// `err` is taken by value, so errno is caught before anything here can change it. A `dosError` of
// 0 or more overrides the table: MakeHostDirectory passes 3 for an ENOENT that DosErrorCode would
// make 2.
HostResult Failure(int err, const std::string& what, int dosError = -1) {
  HostResult r;
  r.ok = false;
  r.error = err;
  r.dosError = dosError >= 0 ? dosError : DosErrorCode(err);
  r.message = what + ": " + std::strerror(err);
  return r;
}

// Follows links, so a link to a directory counts as one; a path that cannot be looked at is false.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always have "/name"
// put after it.
std::string ParentDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Copies everything from `in` (at its offset) to `out`.  The kernel copies
// the announced size when it can (copy_file_range, else sendfile, which
// also crosses file systems); reading then goes on to the real end of the
// file, which covers files that grew meanwhile and pseudo files that
// announce no size.  False with errno set on a read or write failure.
bool CopyData(int in, int out, int64_t announcedSize) {
  // Counts the bytes over both kernel loops, so that sendfile goes on where copy_file_range
  // stopped.
  int64_t done = 0;
  // Stays true unless copy_file_range turns out not to be offered; while true, the sendfile loop
  // is skipped.
  bool ranged = true;
  auto chunk = [&] {
    // At most 1 GiB is asked for per call: an announced 2.5 GiB takes at least three calls. Both
    // loops run only while `done` is below the announced size, so the difference is positive
    // before the cast.
    return static_cast<size_t>(
        std::min<int64_t>(announcedSize - done, int64_t{1} << 30));
  };
  while (done < announcedSize) {
    // With null offsets the kernel moves the file offsets of both descriptors, and the later
    // stages rely on that to continue without a gap or a repeat.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, chunk(), 0);
    if (n > 0) {
      done += n;
      continue;
    }
    // The source ended before its announced size. `ranged` is still true, so control goes straight
    // to the read loop, which confirms the end.
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
        errno == EOPNOTSUPP || errno == EPERM || errno == ETXTBSY ||
        errno == EBADF) {
      ranged = false;  // not offered for these files
      break;
    }
    return false;
  }
  while (!ranged && done < announcedSize) {
    ssize_t n = sendfile(out, in, nullptr, chunk());
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == ENOSYS) break;  // copy by reading
    return false;
  }
  char buffer[1 << 16];
  for (;;) {
    // This loop runs even after a complete kernel copy, where the first read gives 0 and ends it.
    // With an announced size of 0 it does all of the copying.
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n))))
      return false;
  }
}

// Sets access and modification time alike. It has to come after the last write to `fd`, since
// writing moves the modification time again.
bool StampEntry(int fd, const struct stat& source) {
  struct timespec times[2] = {source.st_atim, source.st_mtim};
  return futimens(fd, times) == 0;
}

}  // namespace

// Several errno values share one DOS code, so the way back is not possible; HostResult keeps both
// for that reason. Callers for which ENOENT means a missing directory pass 3 themselves instead of
// taking the 2 from here.
int DosErrorCode(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return 0;
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case EXDEV:
      return 17;
    case EROFS:
      return 19;
    case ENOMEDIUM:
      return 21;
    case ENOSPC:
    case EDQUOT:
      return 39;
    case EEXIST:
      return 80;
    default:
      return 31;
  }
}

bool HostFileExists(const std::string& path) {
  // Non-blocking, so that a FIFO of that name does not hang the test.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Only directories are ruled out here, so a FIFO or a device that can be opened passes as a file
  // too.
  bool file = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return file;
}

bool HostDirectoryExists(const std::string& path) { return IsDirectory(path); }

// A link is followed to its file; whatever is not a regular file, such as a pipe or a device,
// gives 0.
int64_t HostFileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

HostResult ReadFileStamp(const std::string& path, FileStamp& stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Failure(errno, path);
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  return {};
}

HostResult SetFileStamp(const std::string& path, const FileStamp& stamp) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT tells utimensat to leave the access time alone and to ignore the seconds beside it.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(stamp.seconds);
  times[1].tv_nsec = static_cast<long>(stamp.nanoseconds);
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    return Failure(errno, path);
  return {};
}

std::string StampDateText(const FileStamp& stamp) {
  time_t t = static_cast<time_t>(stamp.seconds);
  struct tm u;
  gmtime_r(&t, &u);
  char b[32];
  // tm_mon counts from 0 and tm_year from 1900: 2005 is 105 and prints as "05". The added 100
  // keeps years before 1900 from going negative: 1899 is -1, which becomes 99.
  std::snprintf(b, sizeof b, "%02d-%02d-%02d", u.tm_mon + 1, u.tm_mday,
                (u.tm_year % 100 + 100) % 100);
  return b;
}

std::string StampTimeText(const FileStamp& stamp) {
  time_t t = static_cast<time_t>(stamp.seconds);
  struct tm u;
  gmtime_r(&t, &u);
  char b[32];
  // Seconds are dropped, not rounded: 13:07:59 shows as "13:07".
  std::snprintf(b, sizeof b, "%02d:%02d", u.tm_hour, u.tm_min);
  return b;
}

HostResult DeleteHostFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return Failure(errno, path);
  return {};
}

HostResult MoveHostFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return {};
  // Saved at once, because IsDirectory calls stat, which may change errno. Only EXDEV leads on to
  // the copy; any other failure of rename is final.
  int err = errno;
  if (err != EXDEV || IsDirectory(from))
    return Failure(err, from + " -> " + to);
  return MoveHostFileByCopy(from, to);
}

// The steps run in a fixed order: copy into a temporary, stamp it, set its mode, flush it, rename
// it, and delete the source last. A failure before the rename removes the temporary and leaves
// source and destination as they were.
HostResult MoveHostFileByCopy(const std::string& from, const std::string& to) {
  std::string what = from + " -> " + to;
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Failure(errno, what);
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    if (err == 0 || S_ISDIR(st.st_mode))
      err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(in);
    return Failure(err, what);
  }
  struct stat existing;
  if (stat(to.c_str(), &existing) == 0 && existing.st_dev == st.st_dev &&
      existing.st_ino == st.st_ino) {
    close(in);
    return {};  // copying would end in deleting the only copy
  }
  // The hidden temporary keeps a half-written file from ever standing
  // under the destination's name.
  std::string temp = ParentDirectory(to) + "/.keld-move-XXXXXX";
  // mkostemp writes the chosen name into `temp` itself, which the later rename and unlink use. As
  // the file lies in the destination's directory, that rename stays within one file system.
  int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    close(in);
    return Failure(err, what);
  }
  // The stamp follows the data because each write would change it. The fsync comes before the
  // rename, so the destination's name is not given to data that has yet to be flushed. The chain
  // stops at the first failure, whose errno is read just below.
  bool copied = CopyData(in, out, st.st_size) && StampEntry(out, st) &&
                fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
  int err = errno;
  close(in);
  // close can still report a write that failed late. Its error counts only when all went well
  // before, so that the first cause is the one reported.
  if (close(out) != 0 && copied) {
    copied = false;
    err = errno;
  }
  // The rename is tried only after a complete copy, so `copied` being true inside the block means
  // that the rename failed and errno is its own.
  if (!copied || rename(temp.c_str(), to.c_str()) != 0) {
    if (copied) err = errno;
    unlink(temp.c_str());
    return Failure(err, what);
  }
  // A failure here leaves the file in both places; the result is an error although the destination
  // is complete.
  if (unlink(from.c_str()) != 0)
    return Failure(errno, what + ": copied, but the source stays");
  return {};
}

HostResult CopyHostFile(const std::string& from, const std::string& to,
                        bool keepStamp) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Failure(errno, from + " -> " + to);
  // CopyOpenedFile leaves `in` open in every case, so the close below is the only one.
  // `removeFailed` keeps its default, true.
  HostResult r = CopyOpenedFile(in, from, to, keepStamp);
  close(in);
  return r;
}

HostResult CopyOpenedFile(int in, const std::string& from,
                          const std::string& to, bool keepStamp,
                          bool removeFailed) {
  std::string what = from + " -> " + to;
  struct stat st;
  if (fstat(in, &st) != 0) return Failure(errno, what);
  if (S_ISDIR(st.st_mode)) return Failure(EISDIR, what);
  // Emptying the destination first would destroy a source that is the
  // same file under another name.
  struct stat existing;
  if (stat(to.c_str(), &existing) == 0 && existing.st_dev == st.st_dev &&
      existing.st_ino == st.st_ino) {
    // The explicit 5 is needed because DosErrorCode would turn EINVAL into 31.
    HostResult r = Failure(EINVAL, what, 5);
    r.message = what + ": source and destination are the same file";
    return r;
  }
  // The data goes straight into the destination, without a temporary as in MoveHostFileByCopy, so
  // its former content is gone from here on even if the copy fails.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return Failure(errno, what);
  bool copied =
      CopyData(in, out, st.st_size) && (!keepStamp || StampEntry(out, st));
  int err = errno;
  if (close(out) != 0 && copied) {
    copied = false;
    err = errno;
  }
  if (!copied) {
    if (removeFailed) unlink(to.c_str());
    return Failure(err, what);
  }
  return {};
}

namespace {

// Counted over the whole walk of one path, not per component. It is what ends a cycle: a link that
// names itself is followed 40 times and refused at the 41st.
constexpr int kMaxLinks = 40;

// Fixes the codes at ENOENT and 2 and puts the reason in the message, so a caller sees one kind of
// refusal while the log tells them apart.
HostResult NotThere(const std::string& what, const std::string& why) {
  HostResult r;
  r.ok = false;
  r.error = ENOENT;
  r.dosError = 2;
  r.message = what + ": " + why;
  return r;
}

// The components of a "/"-separated path, in order.
void SplitComponents(std::string_view path, std::vector<std::string>& out) {
  // Empty pieces are skipped, so "a//b/" gives "a" and "b", and a leading "/" has no effect. After
  // the last piece `start` is one past the size, which ends the loop.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
}

// The directories walked so far, root first; closes them all.
struct DirStack {
  // The root has a descriptor but no entry in `names`, so `fds` is one longer than `names` once
  // the walk has begun.
  std::vector<int> fds;
  std::vector<std::string> names;
  ~DirStack() {
    for (int fd : fds) close(fd);
  }
  // Closes the deepest directories until `depth` descriptors are left, dropping their names in
  // step. With root, A and B open, PopTo(1) keeps the root alone and leaves `names` empty.
  void PopTo(size_t depth) {
    while (fds.size() > depth) {
      close(fds.back());
      fds.pop_back();
      if (!names.empty()) names.pop_back();
    }
  }
};

}  // namespace

// Walks with descriptors instead of growing a path: each name is looked up in the directory
// already held open, so a directory renamed or replaced on the way cannot redirect the steps
// already taken. DirStack closes the directories on every return; the file's own descriptor is not
// on it and passes to the caller.
HostResult OpenFileBeneath(const std::string& root, std::string_view relative,
                           int& fd, std::string* resolved, LinkRule links) {
  fd = -1;
  // A root that is a file is a disc image: its file comes out as an
  // anonymous copy, and there is no host path to hand a child program.
  std::string image, inside;
  if (ImageFileBeneath(root, relative, image, inside)) {
    if (resolved) resolved->clear();
    return OpenImageFile(image, inside, fd);
  }
  const std::string what = root +
                           (root.empty() || root.back() == '/' ? "" : "/") +
                           std::string(relative);
  DirStack dirs;
  // The root itself is the sysop's own setting: it may be a link.
  int rootFd =
      open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return Failure(errno, what);
  dirs.fds.push_back(rootFd);
  std::string rootReal;  // looked up when an absolute link needs it

  // The components still to walk, the next one last.
  std::vector<std::string> todo;
  SplitComponents(relative, todo);
  // Reversed so that pop_back yields the next component: "GAMES/A.ZIP" is held as "A.ZIP",
  // "GAMES".
  std::reverse(todo.begin(), todo.end());
  int linksFollowed = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // With only the root left there is nothing to climb to. Because links are expanded before
      // they are entered, this also stops a ".." that came out of a link's target.
      if (dirs.fds.size() == 1) return NotThere(what, "leads outside " + root);
      dirs.PopTo(dirs.fds.size() - 1);
      continue;
    }
    const int at = dirs.fds.back();
    struct stat st;
    // Looks at the entry itself, so a link shows as a link and is expanded below by this code
    // instead of by the kernel, which would not stop at the root.
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Failure(errno, what);
    if (S_ISLNK(st.st_mode)) {
      if (links == LinkRule::kNoLinks)
        return NotThere(what, "a symbolic link, not followed");
      if (++linksFollowed > kMaxLinks)
        return NotThere(what, "too many symbolic links");
      std::string target(PATH_MAX, '\0');
      ssize_t n = readlinkat(at, name.c_str(), target.data(), target.size());
      // readlinkat cuts a long target silently and adds no terminator, so a result that fills the
      // buffer may be incomplete and is refused.
      if (n <= 0 || static_cast<size_t>(n) >= target.size())
        return NotThere(what, "an unreadable symbolic link");
      target.resize(static_cast<size_t>(n));
      if (target[0] == '/') {
        // Links are compared with the root's real path because `root` may itself be a link or a
        // relative path. It is looked up once and kept for further absolute links.
        if (rootReal.empty()) {
          char* real = realpath(root.empty() ? "." : root.c_str(), nullptr);
          if (!real) return Failure(errno, what);
          rootReal = real;
          free(real);
        }
        std::string_view t = target;
        // A real root of "/" becomes an empty prefix, which every absolute target begins with;
        // kept as "/", it would fail the test for a following "/".
        const std::string_view base =
            rootReal == "/" ? std::string_view() : std::string_view(rootReal);
        // The character after the prefix must be "/" or the end. With a root of "/srv/d",
        // "/srv/d/GAMES" passes and leaves "/GAMES", while "/srv/dx/GAMES" shares the letters but
        // is refused.
        if (t.substr(0, base.size()) != base ||
            (t.size() > base.size() && t[base.size()] != '/'))
          return NotThere(what, "a symbolic link that leads outside " + root);
        target = std::string(t.substr(base.size()));
        // An absolute target is walked again from the root. A relative one leaves the stack alone,
        // so its parts start from the directory that holds the link.
        dirs.PopTo(1);
      }
      std::vector<std::string> parts;
      SplitComponents(target, parts);
      // The target's parts go on top of what is still to walk, first part last. With "Z"
      // remaining, a link to "X/Y" makes the list Z, Y, X, so X is taken next and Z after Y.
      todo.insert(todo.end(), parts.rbegin(), parts.rend());
      continue;
    }
    if (todo.empty()) {
      // The last component: a regular file or nothing.
      if (!S_ISREG(st.st_mode)) return NotThere(what, "not a regular file");
      // The entry may have changed since fstatat looked at it: O_NOFOLLOW refuses a link put
      // there, O_NONBLOCK keeps a FIFO from hanging the open, and O_NOCTTY keeps a terminal from
      // becoming the controlling one. The fstat below then judges what was really opened.
      int f = openat(at, name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (f < 0) {
        int err = errno;
        if (err == ELOOP)
          return NotThere(what, "a symbolic link, not followed");
        return Failure(err, what);
      }
      struct stat opened;
      if (fstat(f, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(f);
        return NotThere(what, "not a regular file");
      }
      int flags = fcntl(f, F_GETFL);
      // O_NONBLOCK was wanted for the open alone; the caller is promised a blocking descriptor.
      if (flags < 0 || fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int err = errno;
        close(f);
        return Failure(err, what);
      }
      if (resolved) {
        std::string path = root;
        for (const std::string& dir : dirs.names) {
          if (path.empty() || path.back() != '/') path += '/';
          path += dir;
        }
        if (path.empty() || path.back() != '/') path += '/';
        *resolved = path + name;
      }
      fd = f;
      return {};
    }
    if (!S_ISDIR(st.st_mode)) return Failure(ENOTDIR, what);
    // O_PATH is enough to look up names below the directory and does not need read permission on
    // it.
    int d =
        openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) {
      int err = errno;
      // With O_DIRECTORY and O_NOFOLLOW together, a link that took the directory's place after the
      // look shows up as one of these two errors.
      if (err == ELOOP || err == ENOTDIR)
        return NotThere(what, "a symbolic link, not followed");
      return Failure(err, what);
    }
    struct stat opened;
    if (fstat(d, &opened) != 0 || !S_ISDIR(opened.st_mode)) {
      close(d);
      return NotThere(what, "not a directory");
    }
    dirs.fds.push_back(d);
    dirs.names.push_back(name);
  }
  // Reached when the components run out before a file was opened, as with an empty path, "." or
  // "GAMES/..".
  return NotThere(what, "a directory, not a file");
}

int64_t FileSizeBeneath(const std::string& root, std::string_view relative,
                        LinkRule links) {
  std::string imagePath, inside;
  if (ImageFileBeneath(root, relative, imagePath, inside)) {
    HostResult opened;
    std::unique_ptr<DiscImage> image = DiscImage::Open(imagePath, opened);
    ImageEntry entry;
    // An image that does not open, a name not in it and a directory all give -1, as a missing host
    // file does. No data is extracted, since the entry holds the size.
    if (!image || !image->Find(inside, entry) || entry.directory) return -1;
    return entry.size;
  }
  int fd = -1;
  if (!OpenFileBeneath(root, relative, fd, nullptr, links)) return -1;
  struct stat st;
  int64_t size = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  close(fd);
  return size;
}

// Entries collected before a read error stay in `entries`, so only the result tells whether the
// list is complete.
HostResult ListFileSizes(const std::string& dir,
                         std::vector<NamedSize>& entries) {
  entries.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return Failure(errno, dir);
  const int dirFd = dirfd(d);
  int err = 0;
  for (;;) {
    // readdir gives null both at the end and on an error, and does not touch errno at the end.
    // Without this reset an old errno would pass for a failure.
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // An entry deleted since readdir returned it is left out instead of failing the whole listing.
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    NamedSize entry{name, -1};
    if (S_ISREG(st.st_mode)) {
      // AT_EACCESS checks with the effective user and group, as an open would; the default is the
      // real ones. A file that fails keeps its -1.
      if (faccessat(dirFd, name.c_str(), R_OK, AT_EACCESS) == 0)
        entry.size = static_cast<int64_t>(st.st_size);
    } else if (S_ISLNK(st.st_mode)) {
      // Where a link leads is OpenFileBeneath's to judge.
      entry.size = FileSizeBeneath(dir, name);
    }
    entries.push_back(std::move(entry));
  }
  closedir(d);
  if (err != 0) return Failure(err, dir);
  return {};
}

// Bytes read before an error stay in `data`, so the result has to be checked before they are used.
HostResult ReadFileBeneath(const std::string& root, std::string_view relative,
                           std::string& data) {
  data.clear();
  int fd = -1;
  HostResult r = OpenFileBeneath(root, relative, fd);
  if (!r) return r;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      r = Failure(errno, root + "/" + std::string(relative));
      break;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return r;
}

HostResult CreateNewFile(const std::string& path, std::string_view data) {
  // O_EXCL makes the test and the creation one step, and it refuses a symbolic link of that name
  // even when the link leads nowhere.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Failure(errno, path);
  bool written = WriteAll(fd, data);
  int err = errno;
  if (close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    unlink(path.c_str());
    return Failure(err, path);
  }
  return {};
}

namespace {

// Looks at an opened descriptor: a regular file passes (`st` filled);
// anything else is closed and refused as "not there" (DOS 2), the message
// saying it was not `what` ("read", "opened").
HostResult CheckRegular(int fd, const std::string& path, const char* what,
                        struct stat& st) {
  // On success the descriptor still belongs to the caller; on any refusal it is already closed, so
  // callers return without closing it again.
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return Failure(err, path);
  }
  if (S_ISREG(st.st_mode)) return {};
  close(fd);
  HostResult r = Failure(ENOENT, path, 2);
  r.message = path + ": not a regular file, not " + what;
  return r;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.known = true;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.stamp = {static_cast<int64_t>(st.st_mtim.tv_sec),
              static_cast<int64_t>(st.st_mtim.tv_nsec)};
  return id;
}

}  // namespace

FileIdentity ReadFileIdentity(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return IdentityOf(st);
}

// The bound is checked twice: against the announced size, which refuses a large file before
// reading, and again during the read, for files that grow or announce no size. `data` is empty on
// every refusal, and `identity` is then not known.
HostResult ReadSmallFile(const std::string& path, size_t maxBytes,
                         std::string& data, bool followLinks,
                         FileIdentity* identity) {
  data.clear();
  if (identity) *identity = FileIdentity{};
  WatchFileRead(path);
  const int flags =
      O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    // Without `followLinks`, ELOOP is taken as the refused link and reported as "not there". With
    // it, ELOOP means a chain of links that does not end and keeps its own code.
    if (errno == ELOOP && !followLinks)
      return Failure(ENOENT, path + " (a symbolic link, not read)", 2);
    return Failure(errno, path);
  }
  struct stat st;
  HostResult regular = CheckRegular(fd, path, "read", st);
  if (!regular) return regular;
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > maxBytes) {
    close(fd);
    HostResult r = Failure(EFBIG, path, 31);
    r.message =
        path + ": larger than " + std::to_string(maxBytes) + " bytes, not read";
    return r;
  }
  // Read to the end, but never beyond the bound: the file may still grow.
  char buffer[8192];
  for (;;) {
    // Asks for up to one byte beyond the bound, which is how too large a file is noticed. With a
    // bound of 100 and 100 bytes read, `want` is 1: getting nothing means that it fits, getting a
    // byte makes 101 and refuses it.
    const size_t want = std::min(sizeof buffer, maxBytes + 1 - data.size());
    const ssize_t n = read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      data.clear();
      return Failure(err, path);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > maxBytes) {
      close(fd);
      data.clear();
      HostResult r = Failure(EFBIG, path, 31);
      r.message = path + ": larger than " + std::to_string(maxBytes) +
                  " bytes, not read";
      return r;
    }
  }
  // Taken from the fstat made before the reading, so a change of size or time during the read
  // shows as a difference at the next comparison.
  if (identity) *identity = IdentityOf(st);
  close(fd);
  return {};
}

HostResult ReadSmallLineFile(const std::string& path, size_t maxBytes,
                             std::vector<std::string>& lines,
                             bool followLinks) {
  lines.clear();
  std::string data;
  HostResult read = ReadSmallFile(path, maxBytes, data, followLinks);
  if (read) lines = SplitLines(data);
  return read;
}

std::string PrintableText(std::string_view text, size_t maxChars) {
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n' || out.size() >= maxChars) break;
    const unsigned char u = static_cast<unsigned char>(c);
    out += u >= 0x20 && u < 0x7f ? c : '?';
  }
  return out;
}

HostResult ReadEntryFacts(const std::string& path, EntryFacts& facts) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Failure(errno, path);
  facts.device = static_cast<uint64_t>(st.st_dev);
  facts.inode = static_cast<uint64_t>(st.st_ino);
  facts.stamp = {static_cast<int64_t>(st.st_mtim.tv_sec),
                 static_cast<int64_t>(st.st_mtim.tv_nsec)};
  return {};
}

bool SameHostFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  // The device is compared as well because inode numbers are unique only within one file system.
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

HostResult LinkHostFile(const std::string& existing, const std::string& name) {
  if (link(existing.c_str(), name.c_str()) != 0)
    return Failure(errno, existing + " -> " + name);
  return {};
}

HostResult TouchHostFile(const std::string& path) {
  // Null times mean the current time for both stamps.
  if (utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0)
    return Failure(errno, path);
  return {};
}

HostResult WriteWholeFile(const std::string& path, std::string_view data,
                          const std::string& permissionsOf) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Failure(errno, path);
  struct stat st;
  // Done with fchmod because the mode given to open applies only to a new file and is cut by the
  // umask. When the named file cannot be looked at, the permissions stay as they are.
  if (!permissionsOf.empty() && stat(permissionsOf.c_str(), &st) == 0)
    fchmod(fd, st.st_mode & 07777);
  bool written = WriteAll(fd, data);
  int err = errno;
  if (close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) return Failure(err, path);
  return {};
}

namespace {

// A descriptor opened without waiting (a named pipe, a device is never
// waited on) made a stdio stream, when it is a regular file.
HostResult StreamOfRegular(int fd, const std::string& path, const char* mode,
                           std::FILE*& stream) {
  // Takes over `fd`: it is closed on each failure, and on success it belongs to `stream`, so
  // fclose closes both.
  struct stat st;
  HostResult regular = CheckRegular(fd, path, "opened", st);
  if (!regular) return regular;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // fdopen never empties a file, not even with "wb"; that is why OpenOutputStream cuts the file
  // itself.
  stream = fdopen(fd, mode);
  if (!stream) {
    const int err = errno;
    close(fd);
    return Failure(err, path);
  }
  return {};
}

}  // namespace

HostResult OpenUpdateStream(const std::string& path, std::FILE*& stream) {
  stream = nullptr;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return Failure(errno, path);
  return StreamOfRegular(fd, path, "r+b", stream);
}

HostResult OpenOutputStream(const std::string& path, bool append,
                            std::FILE*& stream) {
  stream = nullptr;
  // Emptied only once it is known to be a regular file.
  int fd = open(
      path.c_str(),
      O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0),
      0666);
  if (fd < 0) return Failure(errno, path);
  HostResult r = StreamOfRegular(fd, path, append ? "ab" : "wb", stream);
  // Runs before anything is written through the stream, so no buffered data can be lost by the
  // cut. On failure fclose also closes the descriptor, and the pointer is reset so the caller does
  // not use a closed stream.
  if (r && !append && ftruncate(fileno(stream), 0) != 0) {
    const int err = errno;
    std::fclose(stream);
    stream = nullptr;
    return Failure(err, path);
  }
  return r;
}

int64_t OpenedFileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

void CloseHostFile(int fd) {
  // Accepts the -1 that OpenFileBeneath sets at its start, so a caller may close without testing
  // first.
  if (fd >= 0) close(fd);
}

bool HostFileExecutable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

HostResult MakeHostDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  // Two codes differ from the table: ENOENT here concerns the parent, so it is 3 and not 2, and
  // EEXIST is 5 and not 80.
  int dos = err == ENOENT ? 3 : err == EEXIST ? 5 : DosErrorCode(err);
  return Failure(err, path, dos);
}

HostResult ChangeHostDirectory(const std::string& path) {
  // The working directory belongs to the whole process, so relative paths given to the other
  // functions afterwards start from the new place.
  if (chdir(path.c_str()) == 0) return {};
  int err = errno;
  return Failure(err, path, err == ENOENT ? 3 : DosErrorCode(err));
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Handled apart because the general match needs a real dot: "README" would otherwise fail
  // against "*.*".
  if (pattern == "*.*") return true;
  auto upper = [](char c) {
    // Only a to z are folded, independent of the locale; other bytes must match exactly.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  auto same = [&](char a, char b) { return upper(a) == upper(b); };
  // Classic backtracking match: remember the last "*" and how much of the
  // name it has taken so far.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    // "*" is tested before the literal comparison; otherwise a "*" within the name would use up
    // the pattern's star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and the rest of the pattern is tried
      // anew. For "A*B" against "AXBYB" the star first takes "X", B matches too early, and the
      // star grows to "XBY" before the final B fits.
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Only stars may be left over when the name ends: "AB*" matches "AB", "AB?" does not.
  return p == pattern.size();
}

HostResult FindMatchingFiles(const std::string& dir, std::string_view pattern,
                             std::vector<std::string>& names) {
  names.clear();
  DIR* d = opendir(dir.c_str());
  // ENOENT here means that the directory is missing, hence 3; -1 leaves all other errors to the
  // table.
  if (!d) return Failure(errno, dir, errno == ENOENT ? 3 : -1);
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The test for a leading dot also drops "." and "..", and both tests come before the stat so
    // that only matching names cost one.
    if (name[0] == '.' || !MatchesWildcard(pattern, name)) continue;
    struct stat st;
    std::string path = dir + "/" + name;
    // stat follows links, so a link to a regular file is listed and one that leads nowhere is not.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) {
              // The raw names break a tie between names that differ only in case, so "A.TXT"
              // always comes before "a.txt", whatever order the directory gives.
              std::string ua = UpperCase(a), ub = UpperCase(b);
              return ua != ub ? ua < ub : a < b;
            });
  return {};
}

}  // namespace keld
