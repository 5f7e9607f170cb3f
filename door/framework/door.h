// The door's program-wide records and the one context that holds them.
//
// Every operation of the door takes a Door& instead of reaching for
// globals, so a test can run a whole door in-process against a temporary
// home directory, a pseudo-terminal and a set clock.
//
// Conventions: rows and columns are counted from 1; flags that come from
// drop files or that the sysop toggles are -1 for on and 0 for off, the
// framework's own switches are 1 and 0; texts are CP437 byte strings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "door/framework/caller_line.h"
#include "door/framework/local_console.h"
#include "door/framework/local_screen.h"

namespace keld {

struct DoorConfig {
  std::string configFile;
  std::string dropFilePath;
  std::string boardName;
  std::string sysopFirstName;
  std::string sysopLastName;
  std::string sysopFullName;
  std::string bbsType = "PCB14";
  std::string irqOption;
  std::string addressOption;
  long lockedSpeed = 0;
  int networkMode = 0;
  std::string remainingTail;  // unrecognised command-line words, trimmed
};

struct CallerInfo {
  std::string userName;
  std::string firstName;
  std::string lastName;
  int isSysop = 0;
  long portSpeed = 1;     // 1 = local mode, no caller on the line
  long connectSpeed = 0;  // 0 = local log-in
  std::string comPortName;
  int comPortNumber = 0;
  int dataBits = 8;
  int ansiMode = 0;  // 0 none, 1 ANSI, 2 shown as AVT
  int minutesAllowed = 0;
  int nodeNumber = 0;
  int recordNumber = 0;
  int displayFlag = 0;
  int printerFlag = 0;
  int pageBellFlag = 0;
  int callerAlarmFlag = 0;
  int sysopNextN = 0;
  int sysopNextX = 0;
  std::string city = std::string(24, ' ');
  std::string password = std::string(12, ' ');
  std::string dataPhone = std::string(13, ' ');
  std::string homePhone = std::string(13, ' ');
  std::string lastDateOn = std::string(20, ' ');
  std::string lastTimeOn = std::string(5, ' ');
  std::string expertFlag = " ";
  std::string defaultProtocol = std::string(5, ' ');
  std::string callInfoItem21 = std::string(10, ' ');
  int securityLevel = 0;
  int timesOn = 0;
  int pageLength = 0;
  int uploads = 0;
  int downloads = 0;
  double bytesLeft = 0;
  int callInfoItem9 = 0;
  std::string expirationText = std::string(20, ' ');
  std::string conferences = std::string(50, ' ');
  double downloadBytes = 0;
  double uploadBytes = 0;
  std::string callTimeText = std::string(5, ' ');
  int conferenceNumber = 0;
  long pcbField121 = 0;
  std::string logonTimeText = std::string(5, ' ');
  int callInfoItem13 = 0;
  double callInfoItem14 = 0;
  int callInfoItem24 = 0;
  double byteLimit = 0;
  std::string expirationDate = std::string(10, ' ');
  // Lines of a CALLINFO.BBS kept by number for its write-back.
  std::vector<std::string> callInfoLines;
  // The DOOR.SYS lines as the door would have written them right after
  // reading the file: a write-back rewrites only the lines that differ at
  // close, and leaves every other line as the BBS wrote it.
  std::vector<std::string> doorSysLinesRead;
  // Which file the drop file was when the door first read it.
  FileIdentity dropFileRead;
};

// The two status rows as last built and what they were built from, so
// the status line, drawn with every text, is built again only when one of
// its values changed.
struct StatusLineCache {
  bool valid = false;
  long portSpeed = 0;
  int nodeNumber = 0;
  int networkMode = 0;
  std::string userName;
  int printerFlag = 0, pageBellFlag = 0, callerAlarmFlag = 0;
  int ansiMode = 0;
  int minutesLeft = 0;
  std::string doorName, doorVersion, loginTimeText;
  int sysopNextX = 0, sysopNextN = 0;
  int64_t clockMinute = 0;  // minutes since 1970 on the door's clock
  Cell top[kScreenColumns];
  Cell bottom[kScreenColumns];
};

struct Door;

// Why a call is over before the caller leaves it, as the part of the
// framework that finds it reports it (see EndCall).
enum class CallEnd {
  kCarrierLost,  // the line's carrier is gone
  kTimeUp,       // the caller's minutes are used up
  kStalled,      // the line took nothing for the inactivity limit
  kDoorEnds,     // the door ends the call (the message is already shown)
};

struct FrameworkState {
  int currentWindow = 1;
  int statusColour = 11;
  std::string keySet;   // accepted keys of one-key prompts
  std::string allKeys;  // codes 1..255
  int inputTimeoutSeconds = 300;
  std::string echoMask;
  std::string fileNotFoundText = "File not found - Please report to sysop!";
  int exitCode = 0;
  int timeAdjustment = 0;
  int localDisplayOff = 0;
  std::string loginTimeText = std::string(5, ' ');
  int timeEndMinute = 0;
  int minutesLeft = 0;
  int carrierLost = 0;
  std::string lastAnswer;
  // 1: the next InputLine writes no line end after the answer (the More
  // and any-key prompts), and puts this back to 0.
  int noLineEnd = 0;
  // Coded text (the current colour pair, the once-skip of the warnings).
  int currentForeground = 0;
  int currentBackground = 0;
  std::string warningGuard;
  // The door application names itself on the status line.
  std::string doorName = "KELD-Rom Door";
  std::string doorVersion = "v1.53";
  // Time warnings already given (5, 3, 1 minutes), see TimeWarnings.
  int warningsGiven = 0;
  // 1 while CloseDoor runs: its own farewell lines must not start the
  // time-up exit (and so CloseDoor) a second time.
  int closing = 0;
  // 1 while the Zmodem sender runs on the line (its relay watches the
  // carrier itself): CarrierPresent then always says yes.
  int carrierWatchOff = 0;
  // Display files: 0 lets a key stop the file being shown, 1 forbids it.
  int displayNoAbort = 0;
  // The string service's command, argument and result (StringService).
  std::string serviceCommand;
  std::string serviceArgument;
  std::string serviceResult;
  // The files opened by OpenFile, by file number (file_helpers.cpp).
  // Shared so that the record stays copyable; the last owner closes them.
  struct OpenFileTable;
  std::shared_ptr<OpenFileTable> openFiles;
  StatusLineCache statusLine;
  // Where the framework's own failures go that its caller should log
  // (the door's error log, set by the application); without it, standard
  // error.  See ReportFrameworkError.
  std::function<void(const std::string& text)> errorLog;
  // What ends the call once it is over: the door's close
  // (door/framework/close_door.h), which the line and the input below it
  // must not include.  See EndCall.
  std::function<void(Door& door, CallEnd why)> endCall;
};

struct DoorState;  // the door application's run state

struct Door {
  DoorConfig config;
  CallerInfo caller;
  FrameworkState fw;
  HostSettings host;
  Clock clock;
  LocalScreen screen;
  LocalConsole console;
  CallerLine line;
  std::string homeDir;  // the directory the door was started in
  std::vector<std::string> commandLine;  // argv[1..]
  // Created by the application on first use (App() in door/app).
  std::shared_ptr<DoorState> app;
  // The local screen goes to the door's own terminal (fds 0 and 1) unless
  // they carry the caller's line; tests switch it off.
  bool useLocalTerminal = true;
};

// Sets up the local screen (two windows) and the initial framework values;
// used by StartDoor and by tests that build a door by hand.
void InitDoor(Door& door);

// A failure the framework meets and the sysop should read of (a drop file
// left alone): to fw.errorLog, else to standard error.
void ReportFrameworkError(Door& door, const std::string& text);

// The call is over for `why`: fw.endCall closes the door (it does not
// return); without one (a door built by hand in a tool) the program ends
// with fw.exitCode.
[[noreturn]] void EndCall(Door& door, CallEnd why);

}  // namespace keld
