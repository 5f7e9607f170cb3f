// The table of open file numbers and the copy from disc to hard disk.
//
// Text files opened for reading are read whole at the open and served from
// memory through the suite's item reader, so "I" files share one line and
// item convention with every other reader; the writing modes keep a stdio
// stream.  The table lives in FrameworkState (openFiles) and closes what
// is still open when the last copy of the record goes.
#include "door/services/file_helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "common/host/files.h"
#include "common/host/line_window.h"
#include "common/host/paths.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/drop_files.h"
#include "door/framework/serial_port.h"

namespace keld {

struct FrameworkState::OpenFileTable {
  struct Slot {
    char mode = 0;
    int shared = 0;
    int recordLength = 0;
    std::string path;
    std::FILE* stream = nullptr;  // "O", "A", "R", "B"
    ItemReader reader{""};        // "I"
  };
  std::map<int, Slot> slots;

  OpenFileTable() = default;
  OpenFileTable(const OpenFileTable&) = delete;
  OpenFileTable& operator=(const OpenFileTable&) = delete;
  ~OpenFileTable() {
    for (auto& [number, slot] : slots)
      if (slot.stream) std::fclose(slot.stream);
  }
};

namespace {

using Table = FrameworkState::OpenFileTable;
using Slot = Table::Slot;

// BASIC's record length when none is given.
constexpr int kDefaultRecordLength = 128;
constexpr int kBadRecordNumber = 63;

Table& Files(Door& door) {
  if (!door.fw.openFiles) door.fw.openFiles = std::make_shared<Table>();
  return *door.fw.openFiles;
}

const Slot* FindSlot(const Door& door, int number) {
  if (!door.fw.openFiles) return nullptr;
  auto it = door.fw.openFiles->slots.find(number);
  return it == door.fw.openFiles->slots.end() ? nullptr : &it->second;
}

Slot& SlotFor(Door& door, int number, const char* modes) {
  auto& slots = Files(door).slots;
  auto it = slots.find(number);
  if (it == slots.end())
    throw RuntimeError(kBadFileNumber,
                       "Bad file number " + std::to_string(number));
  if (std::string_view(modes).find(it->second.mode) == std::string_view::npos)
    throw RuntimeError(kBadFileMode, "Bad file mode for file " +
                                         std::to_string(number) + " (" +
                                         it->second.path + ")");
  return it->second;
}

int NextFreeNumber(Door& door) {
  const auto& slots = Files(door).slots;
  for (int n = 1; n <= kMaxFileNumber; ++n)
    if (slots.find(n) == slots.end()) return n;
  throw RuntimeError(kTooManyFiles, "Too many files");
}

[[noreturn]] void OpenFailed(int err, const std::string& name) {
  int number = kAccessError;
  if (err == ENOENT || err == ENOTDIR) number = kPathNotFound;
  if (err == EMFILE || err == ENFILE) number = kTooManyFiles;
  throw RuntimeError(
      number, "Cannot open " + name + ": " + std::string(std::strerror(err)));
}

void CheckStream(std::FILE* stream, const Slot& slot) {
  if (std::ferror(stream)) {
    std::clearerr(stream);
    throw RuntimeError(kAccessError, "Write failed: " + slot.path);
  }
}

void SeekTo(Slot& slot, int64_t offset) {
  if (offset < 0 || fseeko(slot.stream, static_cast<off_t>(offset), SEEK_SET))
    throw RuntimeError(kBadRecordNumber, "Bad position in " + slot.path);
}

}  // namespace

int OpenFile(Door& door, const std::string& name, const std::string& mode,
             int shareFlag, int recordLength) {
  if (mode == "I" && FileExists(door, name) != -1) {
    DisplayText(door, door.fw.fileNotFoundText, 1, 1, 12);
    return -1;
  }
  const int number = NextFreeNumber(door);
  if (mode.size() != 1 ||
      std::string_view("IOARB").find(mode[0]) == std::string_view::npos)
    return number;  // nothing opened; the number is given all the same

  HostPath host = ResolveDosPath(door.host, name);
  if (!host.ok) throw RuntimeError(kPathNotFound, host.error);
  Slot slot;
  slot.mode = mode[0];
  // The host has no deny-none mode: the shared open is a plain open, but
  // what was asked for is kept.
  slot.shared = shareFlag == 1 && door.config.networkMode == 1 ? 1 : 0;
  slot.recordLength = recordLength;
  slot.path = host.path;
  switch (slot.mode) {
    case 'I': {
      std::string data;
      if (!ReadWholeFile(host.path, data))
        throw RuntimeError(kFileNotFound, "File not found: " + name);
      size_t eof = data.find('\x1a');
      if (eof != std::string::npos) data.resize(eof);
      slot.reader = ItemReader(std::move(data));
      break;
    }
    case 'O':
    case 'A': {
      HostResult opened =
          OpenOutputStream(host.path, slot.mode == 'A', slot.stream);
      if (!opened) OpenFailed(opened.error, name);
      break;
    }
    default: {  // 'R', 'B'
      if (slot.mode == 'R' && slot.recordLength <= 0)
        slot.recordLength = kDefaultRecordLength;
      HostResult opened = OpenUpdateStream(host.path, slot.stream);
      if (!opened) OpenFailed(opened.error, name);
      break;
    }
  }
  Files(door).slots.emplace(number, std::move(slot));
  return number;
}

void CloseFile(Door& door, int number) {
  if (!door.fw.openFiles) return;
  auto& slots = door.fw.openFiles->slots;
  auto it = slots.find(number);
  if (it == slots.end()) return;
  std::FILE* stream = it->second.stream;
  std::string path = it->second.path;
  slots.erase(it);
  if (stream && std::fclose(stream) != 0)
    throw RuntimeError(kAccessError, "Write failed: " + path);
}

void CloseAllFiles(Door& door) {
  if (!door.fw.openFiles) return;
  std::vector<int> numbers;
  for (const auto& [number, slot] : door.fw.openFiles->slots)
    numbers.push_back(number);
  for (int n : numbers) CloseFile(door, n);
}

bool OpenFileShared(const Door& door, int number) {
  const Slot* slot = FindSlot(door, number);
  return slot && slot->shared == 1;
}

std::string OpenFilePath(const Door& door, int number) {
  const Slot* slot = FindSlot(door, number);
  return slot ? slot->path : "";
}

std::string LineInput(Door& door, int number) {
  return SlotFor(door, number, "I").reader.Line();
}

std::string InputItem(Door& door, int number) {
  return SlotFor(door, number, "I").reader.Item();
}

bool EndOfFile(Door& door, int number) {
  return SlotFor(door, number, "I").reader.AtEnd();
}

bool OpenLineWindow(Door& door, const std::string& name, LineWindow& window) {
  if (FileExists(door, name) != -1) {
    DisplayText(door, door.fw.fileNotFoundText, 1, 1, 12);
    return false;
  }
  HostPath host = ResolveDosPath(door.host, name);
  if (!host.ok) throw RuntimeError(kPathNotFound, host.error);
  if (!window.Open(host.path))
    throw RuntimeError(kFileNotFound, "File not found: " + name);
  return true;
}

void PrintToFile(Door& door, int number, std::string_view text, int lineEnd) {
  Slot& slot = SlotFor(door, number, "OA");
  std::fwrite(text.data(), 1, text.size(), slot.stream);
  if (lineEnd == 1) std::fwrite("\r\n", 1, 2, slot.stream);
  // Appended files are the shared logs: each line goes out whole at once.
  if (slot.mode == 'A') std::fflush(slot.stream);
  CheckStream(slot.stream, slot);
}

void PutBytes(Door& door, int number, int64_t offset, std::string_view data) {
  Slot& slot = SlotFor(door, number, "B");
  SeekTo(slot, offset);
  std::fwrite(data.data(), 1, data.size(), slot.stream);
  std::fflush(slot.stream);
  CheckStream(slot.stream, slot);
}

int CopyFile(Door& door, const std::string& source,
             const std::string& destination) {
  // Linux never prompts for a drive that is not ready: a missing disc is
  // an ordinary failure of open or read, reported as 1 like any other.
  // A copy from a disc can take long: what the caller was told about it
  // goes out first.
  FlushCallerOutput(door);
  HostPath to = ResolveDosPath(door.host, destination);
  if (!to.ok) return 1;
  // A file of a disc image goes straight from the image into the copy; any
  // other source must stay inside its drive and be a regular file, or it
  // is not there.  The stamp goes on last (writing the data would move it
  // again); a copy that fails half-way stays as far as it got.
  return CopyDosFile(door.host, source, to.path, true, FailedCopy::kLeave) ? 0
                                                                           : 1;
}

}  // namespace keld
