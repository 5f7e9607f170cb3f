// The door application's run state: the settings of KELD.CFG, the CD in
// use, the chosen directory and the bookkeeping of tags and requests.
// One instance lives for the whole call (Door::app points to it).
#pragma once

#include <array>
#include <string>

namespace keld {

// The 14 lines of KELD.CFG.
struct CdSettings {
  int driveCount = 0;           // 1: CD-ROM drives to scan
  std::string firstDrive;       // 2: letter of the first CD-ROM drive
  int cdCount = 0;              // 3: CDs in CDLIST.CFG
  std::string homeDir;          // 4: the door's home directory
  int line5 = 0;                // 5: not used by the door
  std::string line6;            // 6: not used by the door
  std::string commentFile;      // 7: comment attached to ZIP archives
  long byteAllowance = 0;       // 8: V * floor(level / 7) * 1000 bytes
  int globalLevel = 0;          // 9: lowest level for global download
  std::string reserved;         // 10
  std::string activityLogName;  // 11
  std::string errorLogName;     // 12
  int requestLevel = 0;         // 13: lowest level for off-line requests
  int checkDrives = 0;          // 14: 0 = take CDLIST.CFG as written
};

// One CD of a CD list (six fields).
struct CdEntry {
  std::string drivePath;  // "D:\" or "#:\" when off-line
  std::string state;      // "DL" on-line, "RL" off-line
  std::string name;
  std::string dirFile;  // directory file, relative to the home directory
  std::string extra;
  std::string spare;
};

// One line of the file-list page shown by the browser and the search.
struct PageEntry {
  std::string name;
  std::string letter;
  std::string sizeText;
  std::string dateText;
  std::string description;
  std::string dirPath;
};

struct DoorState {
  CdSettings settings;
  std::string nodeDir;        // "\NODE0" + node number ("/" below a host home)
  std::string nodeLock;       // host path of the node lock this door holds
  std::string nodeLockOwner;  // the line it wrote there
  std::string cdListFile;
  int selectedCd = 0;
  CdEntry cd;
  std::string cdKind;
  long cdFingerprint = 0;
  std::string cdListDir;
  int dirCount = 0;
  std::string dirListFile, dirPath, dirDescription;
  long bytesTagged = 0;
  long fileSize = 0;
  int requestMode = 0;
  int fastRequest = 0;
  int requestsMade = 0;
  std::string pendingRequestFile;
  std::string callerCode;
  int lineSpeed = 0;
  std::string downloadMinutesText;
  int minutesShown = 0;
  int blacklisted = 0;
  int pageBack = 0, linesConsumed = 0;
  int searchResults = 0;
  std::array<PageEntry, 14> page;
  int forcedAnsi = 0;
  std::string lastErrorText;
  std::string doorName = "KELD-Rom Door";
  std::string doorVersion = "v1.53";
};

}  // namespace keld
