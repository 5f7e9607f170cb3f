#include "common/text/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The whole-file reads and writes of text and the write loop of every
// layer are made here: this library lies beneath the host layer (the host
// reads its settings through it).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text/errors.h"

namespace keld {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Copies the acceptable characters into `clean` and lets strtod convert just those, so words such
// as "inf" never reach it. Text without a digit gives 0, and "12abc" gives 12.
double NumericValue(std::string_view text) {
  // Blanks, tabs and line feeds are skipped anywhere in the number, as the
  // system's own readers do; everything else ends it.
  std::string clean;
  clean.reserve(text.size());
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
      ++i;
  };
  skip();
  if (i + 1 < text.size() && text[i] == '&' &&
      (text[i + 1] == 'H' || text[i + 1] == 'h')) {
    i += 2;
    long long v = 0;
    bool any = false;
    // The bound stops the loop long before `v` could overflow, however many digits follow.
    for (; i < text.size() && HexDigit(text[i]) >= 0 && v < (1LL << 40); ++i) {
      v = v * 16 + HexDigit(text[i]);
      any = true;
    }
    // A 16-bit hexadecimal constant is signed, as in the system's sources.
    if (any && v >= 0x8000 && v <= 0xFFFF) v -= 0x10000;
    return static_cast<double>(v);
  }
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    clean += text[i++];
  }
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    // Skipping here makes "1 234" read as 1234.
    if (c == ' ' || c == '\t' || c == '\n') continue;
    if (IsDigit(c)) {
      clean += c;
      digits = true;
    } else if (c == '.' && !point) {
      clean += c;
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0;
  if (i < text.size() &&
      (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    // A "D" exponent is rewritten with "e" because strtod does not know it: "1D3" becomes "1e3",
    // 1000. The letter counts only if a digit follows, so "5E" is 5.
    std::string exponent = "e";
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '-' || text[j] == '+'))
      exponent += text[j++];
    bool expDigits = false;
    for (; j < text.size() && IsDigit(text[j]) && exponent.size() < 6; ++j) {
      exponent += text[j];
      expDigits = true;
    }
    if (expDigits) clean += exponent;
  }
  double v = std::strtod(clean.c_str(), nullptr);
  // An exponent too large for a double, as in "1E999", gives 0 and not infinity.
  if (!std::isfinite(v)) return 0;
  return v;
}

std::string PlainNumberText(double value, int digits) {
  if (!std::isfinite(value)) return "0";
  // Negative zero compares equal to 0 as well, so "-0" is never shown.
  if (value == 0) return "0";
  char buffer[64];
  // Whole numbers are shown in full: the door's byte counts and sizes are
  // 32-bit integers, and 12345678 bytes must not read "1.234568E+07".
  if (std::fabs(value) < 1e15 && value == std::floor(value)) {
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
  std::string s = buffer;
  // No zero before the point: "0.25" is ".25", "-0.25" is "-.25".
  if (s.rfind("0.", 0) == 0) s.erase(0, 1);
  // Both tests can run in turn: after the first one has cut its zero, the text starts with a point
  // and cannot match here.
  if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  return s;
}

std::string NumberText(double value, int digits) {
  std::string s = PlainNumberText(value, digits);
  // The blank stands where a minus sign would be, so 5 gives " 5" and -5 gives "-5".
  if (s[0] != '-') s.insert(s.begin(), ' ');
  return s;
}

std::string TrimLeft(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && text[b] == ' ') ++b;
  return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && text[e - 1] == ' ') --e;
  return std::string(text.substr(0, e));
}

std::string WithoutControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) out += c;
  }
  return out;
}

std::string CsvField(std::string_view text) {
  std::string field;
  field.reserve(text.size());
  for (char c : text) {
    if (c == ',') {
      field += ';';
    } else if (c == '"') {
      field += '\'';
    } else if (c == '\r' || c == '\n') {
      field += ' ';
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      field += c;
    }
  }
  return field;
}

std::string NameField(std::string_view name) {
  // Trimmed after the cut as well: a cut that ends on a blank would
  // otherwise be written with it and read back without it.
  std::string field = TrimText(CsvField(name));
  if (field.size() > kNameFieldLength) field.resize(kNameFieldLength);
  return TrimText(field);
}

// Only blanks are removed; tabs and line ends stay. In a text of blanks alone, `b` reaches `e` and
// the result is empty.
std::string TrimText(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return std::string(text.substr(b, e - b));
}

// Written without a branch so that the compiler can change many bytes at
// once: the text search upper-cases every line of every list.
std::string UpperCase(std::string_view text) {
  std::string s(text);
  // Characters below 'a' wrap to large unsigned values, so one comparison tests both ends of the
  // range. 'b' gives 1 and loses 32; bytes above 127 give 31 or more and stay as they are.
  for (char& c : s)
    c = static_cast<char>(c -
                          (static_cast<unsigned char>(c - 'a') < 26 ? 32 : 0));
  return s;
}

std::string LowerCase(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    c = static_cast<char>(c +
                          (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Longer text is cut and shorter text is padded on the right, so the result has exactly `width`
// characters.
std::string FixedWidth(std::string_view text, size_t width) {
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return s;
}

std::string Left(std::string_view text, size_t n) {
  return std::string(text.substr(0, n));
}

std::string Right(std::string_view text, size_t n) {
  if (n >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - n));
}

// Positions count from 1: Mid("ABCDE", 2, 3) is "BCD". The range check also keeps substr from
// throwing.
std::string Mid(std::string_view text, size_t position, size_t n) {
  if (position < 1 || position > text.size()) return "";
  return std::string(text.substr(position - 1, n));
}

std::vector<std::string> SplitLines(std::string_view data) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' || data[i] == '\n') {
      lines.emplace_back(data.substr(start, i - start));
      // Without this step CR LF would count as two line ends and add an empty line.
      if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // A line end at the very end of the data adds no empty last line, but an unfinished last line is
  // kept.
  if (start < data.size()) lines.emplace_back(data.substr(start));
  return lines;
}

// ---- ItemReader -----------------------------------------------------------

namespace {

// The first CR or LF (or, with kTextEnd, Ctrl-Z) at or after `from`, the
// end of the data when there is none.  No find_first_of: it looks each
// byte up in its set with a call of its own, which made reading a long
// list several times slower.  Sixteen bytes are compared at once where the
// processor can; else (and for what is left) eight bytes are tested at
// once (a byte equal to one looked for becomes a zero byte, and the lowest
// zero byte of a word is found exactly; bytes above it may be flagged
// falsely, but only the lowest counts), the rest byte by byte.
template <bool kTextEnd>
size_t EndFrom(std::string_view data, size_t from) {
  const size_t n = data.size();
  const char* bytes = data.data();
#if defined(__SSE2__)
  {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    [[maybe_unused]] const __m128i end = _mm_set1_epi8('\x1a');
    while (from + 16 <= n) {
      const __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
      __m128i found =
          _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf));
      if constexpr (kTextEnd)
        found = _mm_or_si128(found, _mm_cmpeq_epi8(block, end));
      const unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(found));
      if (hit) return from + static_cast<size_t>(std::countr_zero(hit));
      from += 16;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kCr = kOnes * '\r';
    constexpr uint64_t kLf = kOnes * '\n';
    constexpr uint64_t kEnd = kOnes * '\x1a';
    while (from + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes + from, 8);
      const uint64_t cr = word ^ kCr, lf = word ^ kLf;
      uint64_t hit =
          ((cr - kOnes) & ~cr & kHigh) | ((lf - kOnes) & ~lf & kHigh);
      if constexpr (kTextEnd) {
        const uint64_t end = word ^ kEnd;
        hit |= (end - kOnes) & ~end & kHigh;
      }
      if (hit) return from + static_cast<size_t>(std::countr_zero(hit) / 8);
      from += 8;
    }
  }
  while (from < n && bytes[from] != '\r' && bytes[from] != '\n' &&
         !(kTextEnd && bytes[from] == '\x1a'))
    ++from;
  return from;
}

}  // namespace

size_t LineEndIn(std::string_view data, size_t from) {
  return EndFrom<false>(data, from);
}

size_t LineOrTextEndIn(std::string_view data, size_t from) {
  return EndFrom<true>(data, from);
}

size_t ControlByteIn(std::string_view data, size_t from) {
  const size_t n = data.size();
  const char* bytes = data.data();
#if defined(__SSE2__)
  // A byte is at least a blank where the larger of it and a blank is
  // itself (compared without sign).
  const __m128i blank = _mm_set1_epi8(' ');
  while (from + 16 <= n) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const unsigned text = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(block, blank), block)));
    if (text != 0xFFFFu)
      return from + static_cast<size_t>(std::countr_zero(~text));
    from += 16;
  }
#endif
  while (from < n && static_cast<unsigned char>(bytes[from]) >= ' ') ++from;
  return from;
}

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

bool ItemReader::NextItem(std::string& item) {
  item.clear();
  if (AtEnd()) return false;
  size_t& p = position;
  while (p < data.size() && data[p] == ' ') ++p;
  auto endItem = [&] {
    // Consume the separator: a comma, or one line end (CR LF as one).
    if (p < data.size()) {
      if (data[p] == ',') {
        ++p;
      } else if (data[p] == '\r') {
        ++p;
        if (p < data.size() && data[p] == '\n') ++p;
      } else if (data[p] == '\n') {
        ++p;
      }
    }
  };
  if (p < data.size() && data[p] == '"') {
    size_t close = data.find('"', p + 1);
    size_t lineEnd = LineEndIn(data, p + 1);
    if (close == std::string::npos || lineEnd < close) {
      // An unclosed quote ends at the line end.
      size_t e = lineEnd;
      item.assign(data, p + 1, e - p - 1);
      p = e;
      endItem();
      return true;
    }
    item.assign(data, p + 1, close - p - 1);
    p = close + 1;
    while (p < data.size() && data[p] != ',' && !IsLineEnd(data[p])) ++p;
    endItem();
    return true;
  }
  size_t b = p;
  while (p < data.size() && data[p] != ',' && !IsLineEnd(data[p])) ++p;
  item = TrimRight(std::string_view(data).substr(b, p - b));
  endItem();
  return true;
}

bool ItemReader::NextLine(std::string& line) {
  std::string_view view;
  if (!NextLineView(view)) {
    line.clear();
    return false;
  }
  line.assign(view);
  return true;
}

bool ItemReader::NextLineView(std::string_view& line) {
  line = {};
  if (AtEnd()) return false;
  size_t e = LineEndIn(data, position);
  line = std::string_view(data).substr(position, e - position);
  position = e;
  if (position < data.size()) {
    if (data[position] == '\r') {
      ++position;
      if (position < data.size() && data[position] == '\n') ++position;
    } else {
      ++position;
    }
  }
  return true;
}

std::string ItemReader::Item() {
  std::string s;
  if (!NextItem(s)) throw RuntimeError(kInputPastEnd, "Input past end of file");
  return s;
}

std::string ItemReader::Line() {
  std::string s;
  if (!NextLine(s)) throw RuntimeError(kInputPastEnd, "Input past end of file");
  return s;
}

// ---- Files ----------------------------------------------------------------

namespace {

// Opens a regular file (created with `flags` O_CREAT) without ever waiting
// in the open: a named pipe or a device in a record file's place is
// refused (ENOENT).  The descriptor is blocking again when it is given.
int OpenRegular(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  const int now = fcntl(fd, F_GETFL);
  if (now >= 0) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

std::function<void(const std::string&)>& FileReadWatch() {
  static std::function<void(const std::string&)> watch;
  return watch;
}
}  // namespace

void SetFileReadWatch(std::function<void(const std::string& path)> watch) {
  FileReadWatch() = std::move(watch);
}

void WatchFileRead(const std::string& path) {
  if (FileReadWatch()) FileReadWatch()(path);
}

namespace {

// OpenRegularForReading, with the file's status as the open found it.
int OpenRegularStat(const std::string& path, struct stat& st) {
  // Never waits in the open: a named pipe or a device in a file's place
  // is not read at all.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool directory = S_ISDIR(st.st_mode);
    ::close(fd);
    errno = directory ? EISDIR : ENOENT;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenRegularForReading(const std::string& path) {
  struct stat st {};
  return OpenRegularStat(path, st);
}

bool ReadWholeFile(const std::string& path, std::string& data) {
  data.clear();
  WatchFileRead(path);
  // The size the open saw is room to read into, not the end: the file is
  // read on until the end it has by then.  (One look at the file: the
  // text search reads thousands of lists through here.)
  struct stat st {};
  const int fd = OpenRegularStat(path, st);
  if (fd < 0) return false;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      data.clear();
      errno = e;
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteAll(int fd, std::string_view data, int roomWaitMs) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0) {
      errno = EIO;  // no progress: writing on would never end
      return false;
    } else if (errno == EINTR) {
      continue;
    } else if ((errno == EAGAIN || errno == EWOULDBLOCK) && roomWaitMs > 0) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, roomWaitMs);
      if (ready == 0) errno = EAGAIN;
      if (ready <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Writes a temporary file beside the target and renames it over the old one, so a reader opening
// the path finds the old or the new content, never half of it. On failure the target keeps its
// content.
bool ReplaceFile(const std::string& path, std::string_view data) {
  // The same directory means the same file system, which rename needs; the process number keeps
  // the temporary files of different processes apart.
  std::string temp = path + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Keep the permissions of the file being replaced.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  bool ok = WriteAll(fd, data);
  int e = errno;
  // close can report a late write error, so it counts as a failure too, but an earlier error takes
  // precedence.
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = e;
  }
  return ok;
}

// O_APPEND places each write at the current end of the file. On failure, part of the data may
// already have been added.
bool AppendToFile(const std::string& path, std::string_view data) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data);
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  errno = e;
  return ok;
}

bool ReadLineFile(const std::string& path, std::vector<std::string>& lines) {
  std::string data;
  lines.clear();
  if (!ReadWholeFile(path, data)) return false;
  lines = SplitLines(data);
  return true;
}

// Each line gets its own CR LF, the last one too, and SplitLines adds no extra line for it on
// reading. An empty list leaves an empty file.
bool WriteLineFile(const std::string& path,
                   const std::vector<std::string>& lines) {
  std::string data;
  for (const auto& l : lines) {
    data += l;
    data += "\r\n";
  }
  return ReplaceFile(path, data);
}

bool AppendLine(const std::string& path, std::string_view line) {
  std::string data(line);
  data += "\r\n";
  return AppendToFile(path, data);
}

bool ReadRecord(const std::string& path, size_t length, size_t number,
                std::string& record) {
  record.clear();
  if (number < 1 || length == 0) return false;
  const int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return false;
  record.resize(length);
  ssize_t n = ::pread(fd, record.data(), length,
                      static_cast<off_t>((number - 1) * length));
  ::close(fd);
  if (n <= 0) {
    record.clear();
    return false;
  }
  for (size_t i = static_cast<size_t>(n); i < length; ++i) record[i] = ' ';
  return true;
}

bool WriteRecord(const std::string& path, size_t length, size_t number,
                 std::string_view record) {
  if (number < 1 || length == 0) return false;
  const int fd = OpenRegular(path, O_WRONLY | O_CREAT);
  if (fd < 0) return false;
  std::string r = FixedWidth(record, length);
  off_t at = static_cast<off_t>((number - 1) * length);
  bool ok = true;
  for (size_t done = 0; done < length;) {
    ssize_t n = ::pwrite(fd, r.data() + done, length - done,
                         at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

}  // namespace keld
