// The five drop-file formats (see drop_files.h for the conventions).
//
// Field numbers below are the format's own: items and lines count from 1,
// PCBOARD.SYS offsets from 0.
#include "door/framework/drop_files.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/descriptors.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/paths.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/framework/time_account.h"

namespace keld {

namespace {

constexpr size_t kPcbRecordLength = 128;

// ---- Numbers --------------------------------------------------------------

// The nearest whole number, held inside 32 bits (a drop file can hold any
// digits; the fields cannot).
long Whole(double value) {
  if (!std::isfinite(value)) return 0;
  value = std::nearbyint(value);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<long>(value);
}

// A number as the text drop files hold it: " 2400 ", "-1 ".
std::string NumberField(double value) { return NumberText(value, 16) + " "; }

// The numeric value of one character of a text (1-based), 0 when missing.
int CharacterValue(std::string_view text, size_t position) {
  return static_cast<int>(Whole(NumericValue(Mid(text, position, 1))));
}

// ---- Text drop files ------------------------------------------------------

// The fields of a text drop file in the order its format reads them.
// Reading stops at the end of the file; the fields not reached are missing.
struct DropFields {
  std::vector<std::string> values;

  bool Has(size_t n) const { return n >= 1 && n <= values.size(); }
  const std::string& At(size_t n) const { return values[n - 1]; }
  // The field as read, or `fallback` when the file does not reach it.
  std::string Or(size_t n, std::string fallback) const {
    return Has(n) ? At(n) : fallback;
  }
};

// kinds: one letter per field, 'I' an item, 'L' a whole line.
DropFields ReadFields(ItemReader& reader, std::string_view kinds) {
  DropFields fields;
  for (char kind : kinds) {
    std::string value;
    bool ok = kind == 'L' ? reader.NextLine(value) : reader.NextItem(value);
    if (!ok) break;
    fields.values.push_back(std::move(value));
  }
  return fields;
}

// The kinds of `count` fields that are all items except the listed lines.
std::string FieldKinds(size_t count, std::initializer_list<size_t> lines) {
  std::string kinds(count, 'I');
  for (size_t n : lines) kinds[n - 1] = 'L';
  return kinds;
}

void SetText(const DropFields& f, size_t n, std::string& field) {
  if (f.Has(n)) field = f.At(n);
}

void SetFixed(const DropFields& f, size_t n, std::string& field, size_t width) {
  if (f.Has(n)) field = FixedWidth(f.At(n), width);
}

template <typename Number>
void SetNumber(const DropFields& f, size_t n, Number& field) {
  if (f.Has(n)) field = static_cast<Number>(Whole(NumericValue(f.At(n))));
}

void SetReal(const DropFields& f, size_t n, double& field) {
  if (f.Has(n)) field = NumericValue(f.At(n));
}

void SetYesFlag(const DropFields& f, size_t n, int& flag) {
  if (f.Has(n) && f.At(n) == "Y") flag = -1;
}

// The drop file's host path: a DOS path through the drive map, a host path
// as it is; "" when it cannot be resolved.
std::string DropFileHostPath(Door& door) {
  HostPath host = ResolveDosPath(door.host, door.config.dropFilePath);
  return host.ok ? host.path : "";
}

// The largest drop file read: the formats are a few hundred bytes to a
// few kilobytes; anything larger is no drop file of a BBS.
constexpr size_t kDropFileBytes = 65536;

// The whole drop file; false when it cannot be read.  The first read
// notes which file it was (DropFileRead), for the write-back.
bool ReadDropFileData(Door& door, std::string& path, std::string& data) {
  path = DropFileHostPath(door);
  data.clear();
  if (path.empty()) return false;
  FileIdentity identity;
  if (!ReadSmallFile(path, kDropFileBytes, data, true, &identity)) return false;
  if (!door.caller.dropFileRead.known) door.caller.dropFileRead = identity;
  return true;
}

// The fields of the drop file the reader was started for.  The common
// start has made sure it exists; if it still cannot be read, every field
// is missing.
DropFields ReadDropFileFields(Door& door, std::string_view kinds) {
  std::string path, data;
  ReadDropFileData(door, path, data);
  ItemReader reader(std::move(data));
  return ReadFields(reader, kinds);
}

// One line of a text file and the line end it had ("\r\n", "\n" or ""
// for a last line without one).
struct FileLine {
  std::string text, end;
};

std::vector<FileLine> SplitKeepingEnds(std::string_view data) {
  std::vector<FileLine> lines;
  while (!data.empty()) {
    const size_t lf = data.find('\n');
    std::string_view line = data.substr(0, lf);
    FileLine l;
    if (lf == std::string_view::npos) {
      data = {};
    } else {
      data.remove_prefix(lf + 1);
      l.end = "\n";
    }
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      l.end.insert(0, "\r");
    }
    l.text = std::string(line);
    lines.push_back(std::move(l));
  }
  return lines;
}

// DOOR.SYS fields, one a line: kinds as for ReadFields, an item being the
// line with its surrounding blanks dropped and a whole line as it stands.
DropFields ReadLineFields(Door& door, std::string_view kinds) {
  std::string path, data;
  ReadDropFileData(door, path, data);
  const std::vector<FileLine> lines = SplitKeepingEnds(data);
  DropFields fields;
  for (size_t i = 0; i < kinds.size() && i < lines.size(); ++i)
    fields.values.push_back(kinds[i] == 'L' ? lines[i].text
                                            : TrimText(lines[i].text));
  return fields;
}

bool ReplaceLines(const std::string& path,
                  const std::vector<std::string>& lines) {
  std::string data;
  for (const std::string& line : lines) {
    data += line;
    data += "\r\n";
  }
  return ReplaceFile(path, data);
}

const char* YesNo(int flag) { return flag == -1 ? "Y" : "N"; }

// ---- PCBOARD.SYS record ---------------------------------------------------

bool Holds(const std::string& record, size_t offset, size_t length) {
  return offset + length <= record.size();
}

// The bytes of a text field; a field cut by a short record gives what is
// there.
std::string Bytes(const std::string& record, size_t offset, size_t length) {
  return Mid(record, offset + 1, length);
}

uint32_t Unsigned(const std::string& record, size_t offset, size_t length) {
  uint32_t value = 0;
  for (size_t i = length; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(record[offset + i]);
  return value;
}

int Int16At(const std::string& record, size_t offset) {
  return static_cast<int16_t>(Unsigned(record, offset, 2));
}

long Int32At(const std::string& record, size_t offset) {
  return static_cast<int32_t>(Unsigned(record, offset, 4));
}

float SingleAt(const std::string& record, size_t offset) {
  return std::bit_cast<float>(Unsigned(record, offset, 4));
}

void PutBytes(std::string& record, size_t offset, std::string_view bytes) {
  record.replace(offset, bytes.size(), bytes);
}

void PutUnsigned(std::string& record, size_t offset, size_t length,
                 uint32_t value) {
  for (size_t i = 0; i < length; ++i)
    record[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutInt16(std::string& record, size_t offset, long value) {
  if (value > INT16_MAX) value = INT16_MAX;
  if (value < INT16_MIN) value = INT16_MIN;
  PutUnsigned(record, offset, 2, static_cast<uint16_t>(value));
}

void PutInt32(std::string& record, size_t offset, long value) {
  PutUnsigned(record, offset, 4, static_cast<uint32_t>(value));
}

void PutSingle(std::string& record, size_t offset, float value) {
  PutUnsigned(record, offset, 4, std::bit_cast<uint32_t>(value));
}

// The record as one 128-byte read gives it: at most 128 bytes, fewer when
// the file is short.
std::string ReadPcbRecord(Door& door) {
  std::string path, data;
  ReadDropFileData(door, path, data);
  if (data.size() > kPcbRecordLength) data.resize(kPcbRecordLength);
  return data;
}

// Offsets 0-7: the four flags as two characters each ("-1" or " 0").
void ReadPcbFlags(const std::string& record, CallerInfo& c) {
  int* flags[] = {&c.displayFlag, &c.printerFlag, &c.pageBellFlag,
                  &c.callerAlarmFlag};
  for (size_t i = 0; i < 4; ++i) {
    if (Holds(record, 2 * i, 2))
      *flags[i] =
          static_cast<int>(Whole(NumericValue(Bytes(record, 2 * i, 2))));
  }
}

// The flags written back left-aligned without a leading blank: "-1", "0 ".
void PutPcbFlags(std::string& record, const CallerInfo& c) {
  const int flags[] = {c.displayFlag, c.printerFlag, c.pageBellFlag,
                       c.callerAlarmFlag};
  for (size_t i = 0; i < 4; ++i)
    PutBytes(record, 2 * i, FixedWidth(PlainNumberText(flags[i]), 2));
}

// The sysop-next mark: "X" wins over "N", a blank when neither is set.
char SysopNextMark(const CallerInfo& c) {
  if (c.sysopNextX == -1) return 'X';
  if (c.sysopNextN == -1) return 'N';
  return ' ';
}

// comPortName "COM0:" or "COM :" means the BBS's own console.
void SetPcbPort(CallerInfo& c, const std::string& portName) {
  c.comPortName = portName;
  c.comPortNumber = CharacterValue(portName, 4);
  if (portName == "COM0:" || portName == "COM :") {
    c.portSpeed = 1;
    c.comPortNumber = 0;
  }
}

// Reads the file again for a write-back; false when it is gone.
bool ReadPcbForWriteBack(Door& door, std::string& path, std::string& data,
                         std::string& record) {
  if (!ReadDropFileData(door, path, data)) return false;
  record = data.substr(0, kPcbRecordLength);
  // A record the BBS wrote short is completed, so the fields written
  // back lie where the format has them.
  record.resize(kPcbRecordLength, ' ');
  return true;
}

bool ReplacePcbRecord(const std::string& path, std::string data,
                      const std::string& record) {
  data.replace(0, std::min(data.size(), kPcbRecordLength), record);
  return ReplaceFile(path, data);
}

// ---- Write-backs ----------------------------------------------------------

// The 31 DOOR.SYS lines as the door would write them now.  The line's
// port, rate, data bits, node and lock (lines 1-5) are the BBS's alone:
// the door changes its own idea of them while it runs (a carrier loss
// makes the call local, the node comes from the file again), so they
// never count as changed.
std::vector<std::string> DoorSysLines(Door& door) {
  CallerInfo& c = door.caller;
  const int minutes = MinutesLeft(door);
  // ANSI, and the AVT mode that builds on it, is "GR".
  const char* const graphics = c.ansiMode != 0   ? "GR"
                               : c.dataBits == 7 ? "7E"
                                                 : "NG";
  return {
      "",
      "",
      "",
      "",
      "",
      YesNo(c.displayFlag),
      YesNo(c.printerFlag),
      YesNo(c.pageBellFlag),
      YesNo(c.callerAlarmFlag),
      c.userName,
      FixedWidth(c.city, 24),
      FixedWidth(c.homePhone, 13),
      FixedWidth(c.dataPhone, 13),
      FixedWidth(c.password, 12),
      NumberField(c.securityLevel),
      NumberField(c.timesOn),
      FixedWidth(c.lastDateOn, 20),
      NumberField(minutes * 60.0),
      NumberField(minutes),
      graphics,
      NumberField(c.pageLength),
      FixedWidth(c.expertFlag, 1),
      FixedWidth(c.conferences, 50),
      NumberField(c.conferenceNumber),
      FixedWidth(c.expirationDate, 10),
      NumberField(c.recordNumber),
      FixedWidth(c.defaultProtocol, 5),
      NumberField(c.uploads),
      NumberField(c.downloads),
      NumberField(c.downloadBytes),
      NumberField(c.byteLimit),
  };
}

// Only the lines whose values changed since the file was read (`now`
// against the lines rendered at the read) are rewritten, each keeping its
// line end; the rest of the file is kept byte for byte.
bool RewriteChangedLines(Door& door, const std::vector<std::string>& now) {
  std::string path, data;
  if (!ReadDropFileData(door, path, data)) return false;
  std::vector<FileLine> lines = SplitKeepingEnds(data);
  const std::vector<std::string>& read = door.caller.doorSysLinesRead;
  for (size_t i = 0; i < lines.size() && i < now.size() && i < read.size(); ++i)
    if (now[i] != read[i]) lines[i].text = now[i];
  std::string out;
  for (const FileLine& l : lines) out += l.text + l.end;
  return out == data || ReplaceFile(path, out);
}

bool WriteBackDoorSys(Door& door) {
  return RewriteChangedLines(door, DoorSysLines(door));
}

// The DOOR32.SYS line the door may change: the minutes left (line 9).
std::vector<std::string> Door32Lines(Door& door) {
  std::vector<std::string> lines(9);
  lines[8] = PlainNumberText(std::max(0, MinutesLeft(door)));
  return lines;
}

bool WriteBackDoor32Sys(Door& door) {
  return RewriteChangedLines(door, Door32Lines(door));
}

bool WriteBackPcboardSys12(Door& door) {
  std::string path, data, record;
  if (!ReadPcbForWriteBack(door, path, data, record)) return false;
  const CallerInfo& c = door.caller;
  PutPcbFlags(record, c);
  PutBytes(record, 8, std::string(1, SysopNextMark(c)) + " ");
  int left = MinutesLeft(door);
  if (left <= 0) left = 0;
  const int minutes = left + door.fw.timeAdjustment;
  PutSingle(record, 76, static_cast<float>(minutes * 60.0));
  door.fw.minutesLeft = minutes;
  return ReplacePcbRecord(path, data, record);
}

bool WriteBackPcboardSys14(Door& door) {
  std::string path, data, record;
  if (!ReadPcbForWriteBack(door, path, data, record)) return false;
  const CallerInfo& c = door.caller;
  PutPcbFlags(record, c);
  PutBytes(record, 8, std::string(1, SysopNextMark(c)));
  PutBytes(record, 40, FixedWidth(c.password, 12));
  // The BBS's own count at 78 (0 when the file it wrote was too short to
  // hold it) moves by the minutes the door gave or took.
  long before = Holds(data, 78, 2) ? Int16At(data, 78) : 0;
  PutInt16(record, 78, before + Whole(door.fw.timeAdjustment));
  PutInt32(record, 121, c.pcbField121);
  return ReplacePcbRecord(path, data, record);
}

// The lines after the format's 12 (some BBSes write 13) are kept as they
// were.
bool WriteBackDorinfo(Door& door) {
  std::string path, data;
  if (!ReadDropFileData(door, path, data)) return false;
  const std::vector<FileLine> given = SplitKeepingEnds(data);
  CallerInfo& c = door.caller;
  ItemReader reader(std::move(data));
  DropFields f = ReadFields(reader, "LLLLLILLLI");
  SetText(f, 7, c.firstName);
  SetNumber(f, 10, c.ansiMode);
  std::string port = "COM" + PlainNumberText(c.comPortNumber);
  std::string line = PlainNumberText(c.portSpeed == 1 ? 0 : c.portSpeed) +
                     " BAUD,N," + PlainNumberText(c.dataBits) + ",1";
  std::vector<std::string> lines = {
      f.Or(1, door.config.boardName),
      f.Or(2, door.config.sysopFirstName),
      f.Or(3, door.config.sysopLastName),
      f.Or(4, port),
      f.Or(5, line),
      NumberField(f.Has(6) ? NumericValue(f.At(6)) : 0),
      c.firstName,
      f.Or(8, c.lastName),
      FixedWidth(c.city, 24),
      NumberField(c.ansiMode),
      NumberField(c.securityLevel),
      NumberField(MinutesLeft(door)),
  };
  for (size_t n = lines.size(); n < given.size(); ++n)
    lines.push_back(given[n].text);
  return ReplaceLines(path, lines);
}

// The CALLINFO.BBS speed codes 0-5; any other code gives no rate.
long CallinfoSpeed(long code) {
  static const long kSpeeds[] = {2400, 300, 1200, 9600, 19200, 38400};
  return code >= 0 && code <= 5 ? kSpeeds[code] : 0;
}

long CallinfoCode(long speed) {
  for (long code = 0; code <= 5; ++code)
    if (CallinfoSpeed(code) == speed) return code;
  return 0;
}

// The lines the door does not know (11, 29 and from 30 on) are kept by
// their numbers, every one of them: the BBS's file must not lose lines.
bool WriteBackCallinfo(Door& door) {
  std::string path, data;
  if (!ReadDropFileData(door, path, data)) return false;
  CallerInfo& c = door.caller;
  ItemReader reader(std::move(data));
  DropFields f = ReadFields(reader, "LILLLLL");
  std::string line;
  while (f.values.size() >= 7 && reader.NextLine(line))
    f.values.push_back(line);
  c.callInfoLines = f.values;

  double code = f.Has(2) ? NumericValue(f.At(2)) : CallinfoCode(c.connectSpeed);
  std::vector<std::string> lines = {
      c.userName,
      NumberField(code),
      FixedWidth(c.city, 24),
      NumberField(c.securityLevel),
      NumberField(MinutesLeft(door)),
      c.ansiMode != 1 ? "MONO" : "COLOR",
      FixedWidth(c.password, 12),
      NumberField(c.recordNumber),
      NumberField(c.callInfoItem9),
      FixedWidth(c.callTimeText, 5),
      f.Or(11, TrimRight(c.logonTimeText)),
      FixedWidth(c.conferences, 50),
      NumberField(c.callInfoItem13),
      NumberField(c.callInfoItem14),
      NumberField(c.byteLimit),
      NumberField(c.downloadBytes),
      FixedWidth(c.homePhone, 13),
      FixedWidth(c.lastDateOn, 20),
      c.expertFlag != "N" ? "EXPERT" : "NOVICE",
      FixedWidth(c.defaultProtocol, 5),
      FixedWidth(c.callInfoItem21, 10),
      NumberField(c.timesOn),
      NumberField(c.pageLength),
      NumberField(c.callInfoItem24),
      NumberField(c.uploads),
      NumberField(c.downloads),
      NumberField(c.dataBits),
      c.portSpeed != 1 ? "REMOTE" : "LOCAL",
      f.Or(29, "COM" + PlainNumberText(c.comPortNumber)),
  };
  for (size_t n = 30; f.Has(n); ++n) lines.push_back(f.At(n));
  return ReplaceLines(path, lines);
}

}  // namespace

// ---- Readers ----------------------------------------------------------------

std::string DropFileShapeProblem(const std::string& bbsType,
                                 const std::string& data) {
  const std::vector<FileLine> lines = SplitKeepingEnds(data);
  const std::string first = lines.empty() ? "" : TrimText(lines[0].text);
  if (bbsType.compare(0, 3, "PCB") == 0) {
    // The record's first 40 bytes are flags, speed and name: never three
    // line ends, which a text drop file has there.
    const std::string head = data.substr(0, 40);
    if (std::count(head.begin(), head.end(), '\n') >= 3)
      return "it holds text lines, not a 128-byte record";
    return "";
  }
  if (bbsType == "LOCAL") return "";
  if (data.find('\0') != std::string::npos) return "it holds binary bytes";
  if (bbsType == "DOORSYS" && !first.empty() &&
      UpperCase(Left(first, 3)) != "COM")
    return "line 1 is no COM port";
  if (bbsType == "DOOR32" && !first.empty() &&
      first.find_first_not_of("0123456789") != std::string::npos)
    return "line 1 is no comm type";
  return "";
}

// ---- The steps every log-in shares ----------------------------------------

// Shows the local screen on the door's terminal, unless that terminal is
// the caller's line (a port set to "stdio" in HOST.CFG).
void OpenConsole(Door& door) {
  if (!door.useLocalTerminal || door.console.active) return;
  if (door.caller.portSpeed != 1) {
    std::string key = "COM" + std::to_string(door.caller.comPortNumber);
    if (EqualsNoCase(HostSetting(door.host, key), "stdio")) return;
  }
  OpenLocalConsole(door.console, kStandardInput, kStandardOutput);
  RefreshLocalScreen(door);
}

int FileExists(Door& door, const std::string& path) {
  HostPath host = ResolveDosPath(door.host, path);
  // A directory opens on Linux but is no file.
  return host.ok && HostFileExists(host.path) ? -1 : 0;
}

void SplitUserName(Door& door, bool copyWholeNameToLast) {
  CallerInfo& c = door.caller;
  size_t p = c.userName.find(' ');
  if (p != std::string::npos) {
    c.firstName = c.userName.substr(0, p);
    c.lastName = c.userName.substr(p + 1);
  } else {
    c.firstName = c.userName;
    if (copyWholeNameToLast) c.lastName = c.userName;
  }
}

// The file name of a kind of drop file, as sysops know it.
std::string DropFileKindName(const std::string& kind) {
  if (kind == "DOORSYS") return "DOOR.SYS";
  if (kind == "DOOR32") return "DOOR32.SYS";
  if (kind == "RBBS") return "DORINFOn.DEF";
  if (kind == "WILDCAT") return "CALLINFO.BBS";
  return "PCBOARD.SYS";
}

void LocalFailure(Door& door, const std::string& text) {
  SetLocalColour(door, 12, 0);
  WriteLocal(door, text, 1);
  RefreshLocalScreen(door);
  if (!door.console.active) std::fprintf(stderr, "keldoor: %s\n", text.c_str());
  throw ProgramEnd{0};
}

void CommonDropFileStart(Door& door) {
  door.caller.dataBits = 8;
  door.config.sysopFullName =
      door.config.sysopFirstName + " " + door.config.sysopLastName;
  if (FileExists(door, door.config.dropFilePath) != -1) {
    // An unmapped drive says so in the BBS's log as well.
    HostPath host = ResolveDosPath(door.host, door.config.dropFilePath);
    if (!host.ok) std::fprintf(stderr, "keldoor: %s\n", host.error.c_str());
    LocalFailure(door, "Could not find ( " + door.config.dropFilePath + " )!");
  }
  // A file of another kind is neither read nor written back.
  std::string data;
  const HostPath host = ResolveDosPath(door.host, door.config.dropFilePath);
  if (host.ok && ReadWholeFile(host.path, data)) {
    const std::string why = DropFileShapeProblem(door.config.bbsType, data);
    if (!why.empty())
      LocalFailure(door, door.config.dropFilePath + " is no " +
                             DropFileKindName(door.config.bbsType) + ": " +
                             why +
                             ".  The door reads DOOR.SYS, DOOR32.SYS, "
                             "PCBOARD.SYS, DORINFOn.DEF and CALLINFO.BBS, "
                             "known by their names (or a keyword).");
  }
}

void CommonLoginEnd(Door& door) {
  CallerInfo& c = door.caller;
  // The names reach shared files and other callers' screens: no control
  // byte is part of one (the BBS's own line is written back unchanged).
  for (std::string* name : {&c.userName, &c.firstName, &c.lastName})
    *name = WithoutControlBytes(*name);
  OpenConsole(door);
  if (c.portSpeed != 1) {
    OpenCommPort(door, door.config.irqOption, door.config.addressOption);
  }
  StartTimeAccount(door, c.minutesAllowed);
  door.fw.loginTimeText = TimeText(door.clock).substr(0, 5);
  if (c.firstName == "Sysop" || c.userName == door.config.sysopFullName) {
    c.isSysop = 1;
  }
  door.fw.localDisplayOff = 0;
  door.fw.currentForeground = 7;
}

void ReadDoorSys(Door& door) {
  CommonDropFileStart(door);
  CallerInfo& c = door.caller;
  // 31 fields, one a line, line 11 (the city) as it stands; the rest of
  // the file (the longer DOOR.SYS forms run to 52 lines) is not needed.
  DropFields f = ReadLineFields(door, FieldKinds(31, {11}));

  bool local = false;
  if (f.Has(1)) {
    c.comPortNumber = CharacterValue(f.At(1), 4);
    if (Left(f.At(1), 4) == "COM0") {
      local = true;
      c.portSpeed = 1;
      c.comPortNumber = 0;
    }
  }
  SetNumber(f, 2, c.connectSpeed);
  if (!local && f.Has(2)) c.portSpeed = c.connectSpeed;
  SetNumber(f, 3, c.dataBits);
  SetNumber(f, 4, c.nodeNumber);
  // A locked port runs at 19200 (a leading blank of " Y" is dropped).
  if (!local && f.Has(5) && f.At(5) == "Y") c.portSpeed = 19200;
  SetYesFlag(f, 6, c.displayFlag);
  SetYesFlag(f, 7, c.printerFlag);
  SetYesFlag(f, 8, c.pageBellFlag);
  SetYesFlag(f, 9, c.callerAlarmFlag);
  SetText(f, 10, c.userName);
  SetFixed(f, 11, c.city, 24);
  SetFixed(f, 12, c.homePhone, 13);
  SetFixed(f, 13, c.dataPhone, 13);
  SetFixed(f, 14, c.password, 12);
  SetNumber(f, 15, c.securityLevel);
  SetNumber(f, 16, c.timesOn);
  SetFixed(f, 17, c.lastDateOn, 20);
  // 18: the seconds left, not used (19 gives the minutes).
  SetNumber(f, 19, c.minutesAllowed);
  if (f.Has(20)) c.ansiMode = f.At(20) == "GR" ? 1 : 0;
  SetNumber(f, 21, c.pageLength);
  SetFixed(f, 22, c.expertFlag, 1);
  SetFixed(f, 23, c.conferences, 50);
  SetNumber(f, 24, c.conferenceNumber);
  SetFixed(f, 25, c.expirationDate, 10);
  SetNumber(f, 26, c.recordNumber);
  SetFixed(f, 27, c.defaultProtocol, 5);
  SetNumber(f, 28, c.uploads);
  SetNumber(f, 29, c.downloads);
  SetReal(f, 30, c.downloadBytes);
  SetReal(f, 31, c.byteLimit);

  SplitUserName(door, true);
  CommonLoginEnd(door);
  c.nodeNumber = 1;
  c.doorSysLinesRead = DoorSysLines(door);
}

void ReadDoor32Sys(Door& door) {
  CommonDropFileStart(door);
  CallerInfo& c = door.caller;
  DropFields f = ReadLineFields(door, "IIIIIIIIIII");
  const long commType = f.Has(1) ? Whole(NumericValue(f.At(1))) : 0;
  if (commType == 0) {
    c.portSpeed = 1;
    c.comPortNumber = 0;
    c.connectSpeed = 0;
  } else {
    c.comPortNumber = 1;
    SetNumber(f, 3, c.connectSpeed);
    c.portSpeed = c.connectSpeed;
    if (commType == 2 && HostSetting(door.host, "COM1").empty())
      LocalFailure(door,
                   door.config.dropFilePath +
                       " says telnet (comm type 2): set COM1=stdio in "
                       "HOST.CFG when the BBS starts doors on standard input "
                       "and output, or COM1=<device> for its line");
  }
  SetNumber(f, 5, c.recordNumber);
  SetText(f, 6, c.userName);
  SetNumber(f, 8, c.securityLevel);
  SetNumber(f, 9, c.minutesAllowed);
  if (f.Has(10)) c.ansiMode = NumericValue(f.At(10)) >= 1 ? 1 : 0;
  SetNumber(f, 11, c.nodeNumber);
  c.comPortName = c.portSpeed == 1 ? "COM0:" : "COM1:";

  SplitUserName(door, true);
  CommonLoginEnd(door);
  c.doorSysLinesRead = Door32Lines(door);
}

void ReadPcboardSys12(Door& door) {
  CommonDropFileStart(door);
  CallerInfo& c = door.caller;
  const std::string record = ReadPcbRecord(door);

  ReadPcbFlags(record, c);
  // The sysop-next and graphics fields are two characters wide; the
  // value may stand in either of them ("N " or " N").
  if (Holds(record, 8, 2)) {
    std::string next = TrimText(Bytes(record, 8, 2));
    if (next == "N") c.sysopNextN = -1;
    if (next == "X") c.sysopNextX = -1;
  }
  std::string speed = Bytes(record, 10, 4);
  if (!speed.empty()) {
    c.connectSpeed = Whole(NumericValue(speed));
    c.portSpeed = speed[0] == 'L' ? 1 : c.connectSpeed;
  }
  if (record.size() > 14) c.userName = TrimRight(Bytes(record, 14, 27));
  if (Holds(record, 56, 2))
    c.ansiMode = TrimText(Bytes(record, 56, 2)) == "Y" ? 1 : 0;
  if (Holds(record, 70, 2)) c.recordNumber = Int16At(record, 70);
  if (Holds(record, 76, 4)) {
    c.minutesAllowed =
        static_cast<int>(Whole(std::floor(SingleAt(record, 76) / 60.0)));
  }
  // 89-90: read and not used.

  SetPcbPort(c, door.config.bbsType == "PCB122" ? "COM2:" : "COM1:");
  SplitUserName(door, false);
  CommonLoginEnd(door);
}

void ReadPcboardSys14(Door& door) {
  CommonDropFileStart(door);
  CallerInfo& c = door.caller;
  const std::string record = ReadPcbRecord(door);

  ReadPcbFlags(record, c);
  if (Holds(record, 8, 1)) {
    if (record[8] == 'N') c.sysopNextN = -1;
    if (record[8] == 'X') c.sysopNextX = -1;
  }
  if (Holds(record, 11, 1)) {
    c.ansiMode = record[11] == 'Y' ? 1 : 0;
    if (record[11] == '7') c.dataBits = 7;
  }
  // The port (DTE) speed; a BBS that leaves it 0 runs the port at the
  // connection speed.
  long portRate = Whole(NumericValue(Bytes(record, 13, 5)));
  std::string connection = Bytes(record, 18, 5);
  if (portRate == 0) portRate = Whole(NumericValue(connection));
  if (!connection.empty()) {
    c.connectSpeed = Whole(NumericValue(connection));
    c.portSpeed = connection[0] == 'L' ? 1 : portRate;
  }
  if (Holds(record, 23, 2)) c.recordNumber = Int16At(record, 23);
  if (record.size() > 40) c.password = FixedWidth(Bytes(record, 40, 12), 12);
  if (Holds(record, 54, 2)) c.callInfoItem9 = 3 * Int16At(record, 54);
  if (Holds(record, 56, 2)) {
    int m = Int16At(record, 56);  // minutes since midnight of the log-on
    c.logonTimeText =
        FixedWidth(PlainNumberText(m / 60) + ":" + PlainNumberText(m % 60), 5);
  }
  if (Holds(record, 63, 2)) c.byteLimit = Int16At(record, 63);
  if (Holds(record, 65, 1))
    c.conferenceNumber = static_cast<unsigned char>(record[65]);
  if (record.size() > 84) c.userName = TrimRight(Bytes(record, 84, 25));
  if (Holds(record, 109, 2)) c.minutesAllowed = Int16At(record, 109);
  if (Holds(record, 111, 1))
    c.nodeNumber = static_cast<unsigned char>(record[111]);
  if (Holds(record, 121, 4)) c.pcbField121 = Int32At(record, 121);
  if (Holds(record, 125, 1))
    SetPcbPort(c, std::string("COM") + record[125] + ":");

  SplitUserName(door, false);
  CommonLoginEnd(door);
}

void ReadDorinfo(Door& door) {
  CommonDropFileStart(door);
  CallerInfo& c = door.caller;
  DropFields f = ReadDropFileFields(door, "LLLLLILLLIII");

  if (f.Has(4)) c.comPortNumber = CharacterValue(f.At(4), 4);
  long speed = 0;
  if (f.Has(5)) {
    // '2400 BAUD,N,8,1': the speed up to the first blank, the data bits 8
    // places after it.  A line without the blank is all speed; a place
    // that holds no data-bit count keeps the 8 bits of the common start.
    const std::string& line = f.At(5);
    size_t blank = line.find(' ');
    speed = Whole(NumericValue(line.substr(0, blank)));
    if (blank != std::string::npos) {
      int bits = CharacterValue(line, blank + 1 + 8);
      if (bits >= 5 && bits <= 8) c.dataBits = bits;
    }
  }
  // 6: read and not used.
  SetText(f, 7, c.firstName);
  SetText(f, 8, c.lastName);
  SetFixed(f, 9, c.city, 24);
  SetNumber(f, 10, c.ansiMode);
  SetNumber(f, 11, c.securityLevel);
  SetNumber(f, 12, c.minutesAllowed);

  c.userName = c.firstName + " " + c.lastName;
  c.portSpeed = speed;
  c.connectSpeed = speed;
  if (c.portSpeed == 0) {
    c.portSpeed = 1;
    c.comPortNumber = 0;
  }
  c.pageBellFlag = 0;
  c.callerAlarmFlag = 0;
  CommonLoginEnd(door);
  c.nodeNumber = 1;
}

void ReadCallinfo(Door& door) {
  CommonDropFileStart(door);
  CallerInfo& c = door.caller;
  DropFields f = ReadDropFileFields(door, FieldKinds(29, {3}));

  SetText(f, 1, c.userName);
  if (f.Has(2)) {
    // An unknown code gives no rate: the line cannot be opened at it, and
    // the open error says so (a LOCKED: rate still drives the port).
    c.portSpeed = CallinfoSpeed(Whole(NumericValue(f.At(2))));
    c.connectSpeed = c.portSpeed;
  }
  SetFixed(f, 3, c.city, 24);
  SetNumber(f, 4, c.securityLevel);
  SetNumber(f, 5, c.minutesAllowed);
  if (f.Has(6)) c.ansiMode = f.At(6) == "COLOR" ? 1 : 0;
  SetFixed(f, 7, c.password, 12);
  SetNumber(f, 8, c.recordNumber);
  SetNumber(f, 9, c.callInfoItem9);
  SetFixed(f, 10, c.callTimeText, 5);
  SetFixed(f, 11, c.logonTimeText, 5);
  SetFixed(f, 12, c.conferences, 50);
  SetNumber(f, 13, c.callInfoItem13);
  SetReal(f, 14, c.callInfoItem14);
  SetReal(f, 15, c.byteLimit);
  SetReal(f, 16, c.downloadBytes);
  SetFixed(f, 17, c.homePhone, 13);
  SetFixed(f, 18, c.lastDateOn, 20);
  if (f.Has(19)) c.expertFlag = f.At(19) == "NOVICE" ? "N" : "Y";
  SetFixed(f, 20, c.defaultProtocol, 5);
  SetFixed(f, 21, c.callInfoItem21, 10);
  SetNumber(f, 22, c.timesOn);
  SetNumber(f, 23, c.pageLength);
  SetNumber(f, 24, c.callInfoItem24);
  SetNumber(f, 25, c.uploads);
  SetNumber(f, 26, c.downloads);
  if (f.Has(27)) c.dataBits = f.At(27) == "7" ? 7 : 8;
  if (f.Has(29)) c.comPortNumber = CharacterValue(Right(f.At(29), 1), 1);
  if (f.Has(28) && f.At(28) == "LOCAL") {
    c.portSpeed = 1;
    c.comPortNumber = 0;
    c.connectSpeed = 0;
  }

  SplitUserName(door, true);
  c.pageBellFlag = 0;
  c.callerAlarmFlag = 0;
  CommonLoginEnd(door);
  c.nodeNumber = 1;
}

bool WriteBackDropFile(Door& door) {
  const std::string& type = door.config.bbsType;
  // The BBS may have written the next caller's drop file in its place
  // while this door was ending: that file is not this caller's to change.
  const FileIdentity& read = door.caller.dropFileRead;
  if (type != "LOCAL" && read.known &&
      !ReadFileIdentity(DropFileHostPath(door)).SameAs(read)) {
    ReportFrameworkError(door, "The drop file " + door.config.dropFilePath +
                                   " was replaced since it was read; it "
                                   "is left as it is, not written back");
    return true;
  }
  if (type == "PCB145" || type == "PCB14") return WriteBackPcboardSys14(door);
  if (type.compare(0, 5, "PCB12") == 0) return WriteBackPcboardSys12(door);
  if (type == "DOORSYS") return WriteBackDoorSys(door);
  if (type == "DOOR32") return WriteBackDoor32Sys(door);
  if (type == "WILDCAT") return WriteBackCallinfo(door);
  if (type == "RBBS") return WriteBackDorinfo(door);
  return true;  // "LOCAL": no drop file
}

}  // namespace keld
