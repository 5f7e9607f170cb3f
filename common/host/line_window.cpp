#include "common/host/line_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/host/file_in_place.h"
#include "common/text/text.h"

namespace keld {

namespace {

constexpr char kTextEnd = '\x1a';
// How much of the file the first look reads at a time.
constexpr size_t kScanBytes = 65536;
// A file that changes while it is looked through is looked through again,
// so many times at most; then its count stands as it was found.
constexpr int kScanTries = 3;

}  // namespace

LineWindow::~LineWindow() { Close(); }

void LineWindow::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  lines_ = 0;
  end_ = 0;
  starts_.clear();
  starts_.shrink_to_fit();
  window_.clear();
  window_.shrink_to_fit();
  windowAt_ = 0;
  nextLine_ = -1;
  stopped_ = false;
}

bool LineWindow::Look(Facts& facts) const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  facts.size = static_cast<int64_t>(st.st_size);
  facts.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
  facts.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return true;
}

bool LineWindow::Open(const std::string& path) {
  Close();
  RegularFile file = OpenRegularFile(path, false);
  if (!file.regular) {
    errno = file.error != 0 ? file.error : ENOENT;
    return false;
  }
  fd_ = file.fd;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  for (int tries = 0; tries < kScanTries; ++tries) {
    Facts before, after;
    if (!Look(before) || !Index() || !Look(after)) {
      const int err = errno;
      Close();
      errno = err;
      return false;
    }
    opened_ = before;
    if (before == after) break;
    opened_ = after;
  }
  return true;
}

bool LineWindow::Index() {
  starts_.clear();
  lines_ = 0;
  Facts facts;
  if (!Look(facts)) return false;
  const auto size = static_cast<uint64_t>(facts.size);
  end_ = size;
  bool lineStart = true, afterCr = false;
  std::string chunk;
  for (uint64_t at = 0; at < size;) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kScanBytes, size - at));
    errno = 0;
    if (!ReadAllAt(fd_, at, want, chunk)) {
      if (errno != 0) return false;
      // Shorter than it was a moment ago: it is being changed, and the
      // second look sees that.
      end_ = at;
      break;
    }
    const char* bytes = chunk.data();
    const size_t count = chunk.size();
    for (size_t i = 0; i < count; ++i) {
      // Inside a line only its end (or the text's) needs a look.
      if (!lineStart && !afterCr) {
        i = LineOrTextEndIn(std::string_view(bytes, count), i);
        if (i == count) break;
      }
      const char c = bytes[i];
      if (c == kTextEnd) {
        end_ = at + i;
        starts_.shrink_to_fit();
        return true;
      }
      if (afterCr) {
        afterCr = false;
        if (c == '\n') continue;  // CR LF is one line end
      }
      if (lineStart) {
        if (lines_ % kIndexEvery == 0) starts_.push_back(at + i);
        ++lines_;
        lineStart = false;
      }
      if (c == '\r') {
        lineStart = afterCr = true;
      } else if (c == '\n') {
        lineStart = true;
      }
    }
    at += chunk.size();
  }
  starts_.shrink_to_fit();
  return true;
}

std::string_view LineWindow::From(uint64_t at) {
  if (stopped_ || at >= end_) return {};
  if (at < windowAt_ || at - windowAt_ >= window_.size()) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kWindowBytes, end_ - at));
    Facts now;
    // The bytes count only when the file is the one that was looked
    // through, after they were read as before.
    if (!ReadAllAt(fd_, at, want, window_) || !Look(now) || !(now == opened_)) {
      window_.clear();
      stopped_ = true;
      return {};
    }
    windowAt_ = at;
  }
  return std::string_view(window_).substr(static_cast<size_t>(at - windowAt_));
}

int LineWindow::ByteAt(uint64_t at) {
  const std::string_view bytes = From(at);
  return bytes.empty() ? -1 : static_cast<unsigned char>(bytes[0]);
}

bool LineWindow::Line(long n, std::string& line, size_t most) {
  line.clear();
  if (fd_ < 0 || stopped_ || n < 0 || n >= lines_) return false;
  long at = n - n % kIndexEvery;
  uint64_t offset = starts_[static_cast<size_t>(at / kIndexEvery)];
  if (nextLine_ >= at && nextLine_ <= n) {
    at = nextLine_;
    offset = nextAt_;
  }
  // On to the start of line n, then the line itself.
  for (;; ++at) {
    int c = -1;
    for (std::string_view bytes = From(offset); !bytes.empty();
         bytes = From(offset)) {
      const size_t i = LineEndIn(bytes, 0);
      if (at == n && line.size() < most)
        line.append(bytes.data(), std::min(i, most - line.size()));
      offset += i;
      if (i < bytes.size()) {
        c = static_cast<unsigned char>(bytes[i]);
        break;
      }
    }
    if (stopped_) break;
    if (c < 0) {
      // The text's end: only the last line may end there.
      if (at != n) break;
    } else if (c == '\r') {
      ++offset;
      if (ByteAt(offset) == '\n') ++offset;
      if (stopped_) break;
    } else if (c == '\n') {
      ++offset;
    }
    if (at == n) {
      nextLine_ = n + 1;
      nextAt_ = offset;
      return true;
    }
  }
  line.clear();
  nextLine_ = -1;
  return false;
}

}  // namespace keld
