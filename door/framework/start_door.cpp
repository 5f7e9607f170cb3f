// Start-up: the command line, the door configuration file, the kind of
// BBS, the log-in and the time account.
//
// The command line is upper-cased as the BBS world expects; file names from
// it and from the configuration file are DOS-style or host paths and are
// found through the host's path rules, which match each component without
// regard to letter case.
#include "door/framework/start_door.h"

#include <cstdio>

#include "common/host/clock.h"
#include "common/host/descriptors.h"
#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/framework/close_door.h"
#include "door/framework/door.h"
#include "door/framework/drop_files.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"

namespace keld {

namespace {

constexpr char kExample1[] =
    "Example: DOOR DOORCONF.CFG        (for local or remote use)";
constexpr char kExample2[] =
    "         DOOR DOORCONF.CFG LOCAL  (for local mode use)";

// The plain console: the terminal the door was started from, before the
// windows exist.  Colours only when it is a terminal.
void PlainConsole(int colour, const std::string& text) {
  std::string line;
  bool tty = IsTerminal(kStandardOutput);
  if (tty) line += AnsiColourSequence(colour, 0);
  line += text;
  if (tty) line += "\x1b[0m";
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void EndProgram() { throw ProgramEnd{0}; }

// Removes characters p..q (0-based, inclusive, q clipped to the text).
void RemoveRange(std::string& tail, size_t p, size_t q) {
  if (p >= tail.size()) return;
  if (q >= tail.size()) q = tail.size() - 1;
  tail.erase(p, q - p + 1);
}

// "IRQ=5" style words: the whole word, and it and the blank after it go.
std::string TakeWord(std::string& tail, const char* keyword) {
  size_t p = tail.find(keyword);
  if (p == std::string::npos) return "";
  size_t q = tail.find(' ', p);
  if (q == std::string::npos) q = tail.size();
  std::string word = tail.substr(p, q - p);
  RemoveRange(tail, p, q);
  return word;
}

bool TakeKeyword(std::string& tail, const char* keyword) {
  size_t p = tail.find(keyword);
  if (p == std::string::npos) return false;
  RemoveRange(tail, p, p + std::char_traits<char>::length(keyword) - 1);
  return true;
}

bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The longest the local log-in's question sleeps between two looks at
// the keyboard when no key comes (a key ends the sleep at once).
constexpr int kLocalAnswerWaitMs = 60000;

// One answer typed at the local keyboard: printable keys are echoed, BS
// rubs out, Enter ends it.  A typed comma ends the value (the rest of the
// line is not part of it).  Without a terminal the answer is read from
// standard input.
std::string ReadLocalAnswer(Door& door) {
  std::string answer;
  if (!door.console.active && door.console.keys.empty()) {
    char c;
    while (ReadOneByte(kStandardInput, c) && c != '\n' && c != '\r')
      answer += c;
    WriteLocal(door, answer, 1);
  } else {
    for (;;) {
      RefreshLocalScreen(door);
      std::string key = ReadLocalKey(door);
      if (key.empty()) {
        if (!door.console.active) break;  // injected keys ran out
        // Asleep until the sysop types (a manual clock steps 10 ms, as
        // the input's waits do).
        AwaitCallerInput(door, door.clock.manual ? 10 : kLocalAnswerWaitMs);
        continue;
      }
      if (key[0] == '\r') break;
      if (key[0] == '\b' || key[0] == 127) {
        if (!answer.empty()) {
          answer.pop_back();
          WriteLocal(door, "\b \b", 0);
        }
        continue;
      }
      if (key[0] == 0 || static_cast<unsigned char>(key[0]) < 32) continue;
      if (answer.size() >= 255) continue;
      answer += key[0];
      WriteLocal(door, key.substr(0, 1), 0);
    }
    WriteLocal(door, "", 1);
  }
  size_t comma = answer.find(',');
  if (comma != std::string::npos) answer.erase(comma);
  return TrimText(answer);
}

}  // namespace

void ParseCommandLine(Door& door, const std::string& commandTail) {
  DoorConfig& config = door.config;
  std::string tail = UpperCase(TrimLeft(commandTail));
  size_t blank = tail.find(' ');
  config.configFile = tail.substr(0, blank);
  tail = blank == std::string::npos ? "" : tail.substr(blank + 1);

  config.irqOption = TakeWord(tail, "IRQ=");
  config.addressOption = TakeWord(tail, "ADDR=&H");
  // The PS/2 port table has no counterpart on this host: the keyword is
  // accepted and removed.
  TakeKeyword(tail, "PS2");
  config.lockedSpeed = 0;
  size_t p = tail.find("LOCKED:");
  if (p != std::string::npos) {
    size_t q = tail.find(' ', p + 7);
    if (q == std::string::npos) q = tail.size();
    config.lockedSpeed =
        static_cast<long>(NumericValue(tail.substr(p + 7, q - (p + 7))));
    RemoveRange(tail, p, q);
  }
  if (TakeKeyword(tail, "LOCAL")) config.bbsType = "LOCAL";
  if (TakeKeyword(tail, "PCB121")) config.bbsType = "PCB121";
  if (TakeKeyword(tail, "PCB122")) config.bbsType = "PCB122";
  if (TakeKeyword(tail, "DOORSYS")) config.bbsType = "DOORSYS";
  if (TakeKeyword(tail, "RBBS")) config.bbsType = "RBBS";
  if (TakeKeyword(tail, "WILDCAT")) config.bbsType = "WILDCAT";
  // There is no file-sharing module to detect here: only the keyword
  // switches network mode on.
  config.networkMode = 0;
  if (TakeKeyword(tail, "NETWORK")) config.networkMode = 1;
  config.remainingTail = TrimText(tail);
}

void LocalLogin(Door& door) {
  CallerInfo& c = door.caller;
  c.dataBits = 8;
  door.config.sysopFullName =
      door.config.sysopFirstName + " " + door.config.sysopLastName;
  c.portSpeed = 1;
  c.connectSpeed = 0;
  // Carried for the drop-file record only; never compared with anything.
  c.password = FixedWidth("LOCALUSER", 12);
  c.pcbField121 = 0;
  c.byteLimit = 999;
  c.logonTimeText = TimeText(door.clock).substr(0, 5);
  c.callInfoItem9 = 0;
  c.recordNumber = 0;

  OpenConsole(door);
  ScreenClearWindow(door.screen, 1);
  SetLocalColour(door, 14, 0);
  WriteLocal(door, "Please enter your full complete name? ", 0);
  c.userName = UpperCase(ReadLocalAnswer(door));
  SplitUserName(door, false);
  SetLocalColour(door, 10, 0);
  WriteLocal(door, "Do you want ANSI graphics (Y/N)? ", 0);
  std::string answer = ReadLocalAnswer(door);
  c.ansiMode = !answer.empty() && UpperCase(answer.substr(0, 1)) == "Y" ? 1 : 0;

  c.minutesAllowed = 500;
  c.comPortNumber = 0;
  c.pageBellFlag = -1;
  c.callerAlarmFlag = -1;
  c.displayFlag = 0;
  c.printerFlag = 0;
  c.nodeNumber = 1;
  c.conferenceNumber = 0;
  CommonLoginEnd(door);
}

void ReadDropFile(Door& door) {
  const std::string& type = door.config.bbsType;
  if (type == "LOCAL") {
    LocalLogin(door);
  } else if (type.compare(0, 5, "PCB12") == 0) {
    ReadPcboardSys12(door);
  } else if (type == "PCB145" || type == "PCB14") {
    ReadPcboardSys14(door);
  } else if (type == "DOORSYS") {
    ReadDoorSys(door);
  } else if (type == "DOOR32") {
    ReadDoor32Sys(door);
  } else if (type == "RBBS") {
    ReadDorinfo(door);
  } else if (type == "WILDCAT") {
    ReadCallinfo(door);
  }
}

std::string DropFileKind(const std::string& dropFilePath) {
  // The file's name tells its kind whatever its letter case: some BBSes
  // write "door.sys".
  const std::string drop = UpperCase(dropFilePath);
  std::string kind = "PCB14";
  if (EndsWith(drop, "DOOR.SYS")) kind = "DOORSYS";
  if (EndsWith(drop, "DOOR32.SYS")) kind = "DOOR32";
  if (EndsWith(drop, "CALLINFO.BBS")) kind = "WILDCAT";
  if (drop.find("DORINFO") != std::string::npos) kind = "RBBS";
  return kind;
}

void StartDoor(Door& door) {
  InitDoor(door);
  UseDoorClose(door);
  door.config.bbsType = "PCB14";
  std::string tail;
  for (size_t i = 0; i < door.commandLine.size(); ++i) {
    if (i) tail += ' ';
    tail += door.commandLine[i];
  }
  ParseCommandLine(door, tail);
  DoorConfig& config = door.config;
  if (config.configFile.empty()) {
    PlainConsole(12, "No configuration file given!");
    PlainConsole(14, kExample1);
    PlainConsole(14, kExample2);
    EndProgram();
  }
  if (config.configFile == "LOCAL") {
    PlainConsole(12,
                 "Must still include a configuration file for local mode use!");
    PlainConsole(14, kExample1);
    PlainConsole(14, kExample2);
    EndProgram();
  }
  if (FileExists(door, config.configFile) != -1) {
    PlainConsole(12,
                 "Configuration file ( " + config.configFile + " ) not found!");
    EndProgram();
  }
  std::vector<std::string> lines;
  ReadLineFile(ResolveDosPath(door.host, config.configFile).path, lines);
  if (lines.size() < 4) {
    PlainConsole(12, "Configuration file ( " + config.configFile +
                         " ) needs four lines: drop file, board name, sysop's "
                         "first and last name!");
    EndProgram();
  }
  config.dropFilePath = lines[0];
  config.boardName = lines[1];
  config.sysopFirstName = lines[2];
  config.sysopLastName = lines[3];

  const std::string byName = DropFileKind(config.dropFilePath);
  // A keyword of the command line wins over the drop file's name.
  bool keyword = false;
  for (const char* k :
       {"LOCAL", "PCB121", "PCB122", "DOORSYS", "RBBS", "WILDCAT"})
    if (config.bbsType == k) keyword = true;
  if (!keyword) config.bbsType = byName;

  door.caller.callTimeText = TimeText(door.clock).substr(0, 5);
  ReadDropFile(door);
  door.fw.timeAdjustment = 0;
}

}  // namespace keld
