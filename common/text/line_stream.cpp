#include "common/text/line_stream.h"

// The reads and writes of text a line at a time, beside the whole-file
// ones of text.cpp: this library lies beneath the host layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text/text.h"

namespace keld {

namespace {

constexpr size_t kChunk = 65536;

// Reads the next chunk into the buffer, keeping what was not given out.
// False when nothing more came.
bool Refill(LineReader& reader) {
  if (reader.atEnd) return false;
  reader.buffer.erase(0, reader.at);
  reader.at = 0;
  const size_t had = reader.buffer.size();
  reader.buffer.resize(had + kChunk);
  for (;;) {
    const ssize_t n = ::read(reader.fd, reader.buffer.data() + had, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) reader.error = errno;
      reader.buffer.resize(had);
      reader.atEnd = true;
      return false;
    }
    reader.buffer.resize(had + static_cast<size_t>(n));
    return true;
  }
}

// The byte at `at` from the reader's next one, reading on as needed;
// -1 past the end.
int Peek(LineReader& reader, size_t at) {
  while (reader.at + at >= reader.buffer.size()) {
    if (!Refill(reader)) return -1;
  }
  return static_cast<unsigned char>(reader.buffer[reader.at + at]);
}

}  // namespace

bool OpenLineReader(const std::string& path, LineReader& reader,
                    bool dropEndMark) {
  reader = LineReader{};
  reader.dropEndMark = dropEndMark;
  WatchFileRead(path);
  const int fd = OpenRegularForReading(path);
  if (fd < 0) return false;
  reader.fd = fd;
  return true;
}

bool NextLine(LineReader& reader, std::string& line) {
  line.clear();
  size_t n = 0;  // bytes of the line seen so far
  for (;;) {
    const int c = Peek(reader, n);
    if (c < 0) {
      if (n == 0) return false;  // a final line end adds no line
      line.assign(reader.buffer, reader.at, n);
      reader.at += n;
      return true;
    }
    if (c == '\r' || c == '\n') {
      line.assign(reader.buffer, reader.at, n);
      size_t end = 1;
      if (c == '\r' && Peek(reader, n + 1) == '\n') end = 2;
      reader.at += n + end;
      return true;
    }
    if (c == 0x1a && reader.dropEndMark && Peek(reader, n + 1) < 0) {
      line.assign(reader.buffer, reader.at, n);
      reader.at += n + 1;
      return n > 0;
    }
    ++n;
  }
}

void CloseLineReader(LineReader& reader) {
  if (reader.fd >= 0) ::close(reader.fd);
  reader.fd = -1;
  reader.buffer.clear();
  reader.buffer.shrink_to_fit();
  reader.at = 0;
}

bool OpenLineAppender(const std::string& path, LineWriter& writer) {
  writer = LineWriter{};
  writer.fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return writer.fd >= 0;
}

void WriteLine(LineWriter& writer, std::string_view line) {
  writer.pending.append(line);
  writer.pending.append("\r\n");
  if (writer.pending.size() >= kChunk) {
    if (writer.error == 0 && !WriteAll(writer.fd, writer.pending))
      writer.error = errno;
    writer.pending.clear();
  }
}

bool CloseLineWriter(LineWriter& writer) {
  if (writer.fd < 0) return false;
  if (!writer.pending.empty() && writer.error == 0 &&
      !WriteAll(writer.fd, writer.pending))
    writer.error = errno;
  writer.pending.clear();
  if (::close(writer.fd) != 0 && writer.error == 0) writer.error = errno;
  writer.fd = -1;
  errno = writer.error;
  return writer.error == 0;
}

}  // namespace keld
