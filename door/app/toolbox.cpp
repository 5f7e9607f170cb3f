// The small operations every screen of the door application uses.
//
// Conventions: positions are (row, column) from 1; every screen is a
// display file with texts placed over it by PrintAt and prompts read by
// InputAt; paths are built as DOS strings (home + "\NODE01\TAGED.LST") and
// resolved through the host's drive map where a file is opened.
#include "door/app/toolbox.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/framework/both_screens.h"
#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/framework/time_account.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

DoorState& App(Door& door) {
  if (!door.app) door.app = std::make_shared<DoorState>();
  return *door.app;
}

const std::string& FileNameKeys() {
  static const std::string keys = [] {
    std::string k =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
        "._-!#$%&'()^{}~`";
    for (int c = 128; c <= 255; ++c) k += static_cast<char>(c);
    return k;
  }();
  return keys;
}

void ShowMessage(Door& door, std::string_view text, int seconds, int row,
                 int column) {
  int r = row, c = column;
  PrintAt(door, text, r, c, 12, 0);
  if (seconds <= 0) return;
  WaitSeconds(door, seconds);
  // The length counts the colour codes too: the rub-out starts that far
  // to the right, which is always at or beyond the text's visible end.
  r = row;
  c = column + static_cast<int>(text.size());
  MoveCursor(door, r, c);
  EraseBackTo(door, column);
}

void ShowTimeLeft(Door& door, int row, int column) {
  DoorState& app = App(door);
  app.minutesShown = MinutesLeft(door);
  int r = row, c = column;
  PrintAt(door, "<" + NumberText(app.minutesShown) + " min. left >", r, c, 9,
          0);
}

void WriteAt(Door& door, std::string_view text, int row, int column, int colour,
             int background) {
  PrintAt(door, text, row, column, colour, background);
}

void WriteColouredAt(Door& door, std::span<const ColouredText> parts, int row,
                     int column, int colour, int background) {
  PrintColouredAt(door, parts, row, column, colour, background);
}

std::string HostPathOr(Door& door, const std::string& dosPath) {
  HostPath path = ResolveDosPath(door.host, dosPath);
  return path.ok ? path.path : dosPath;
}

DownloadLimit CheckDownloadLimits(Door& door, double minutes, long bytes,
                                  const LimitRefusal& refusal,
                                  const std::function<void()>& beforeRefusal) {
  const DoorState& app = App(door);
  DownloadLimit passed = DownloadLimit::kNone;
  if (minutes > app.minutesShown) {
    passed = DownloadLimit::kTime;
  } else if (bytes > app.settings.byteAllowance) {
    passed = DownloadLimit::kBytes;
  } else {
    return passed;
  }
  // The numbers of a single file's refusal stand out in white (0F), then
  // the message's own colour (0C) again.
  const bool oneFile = refusal.texts == LimitTexts::kOneFile;
  const std::string open = oneFile ? "<@X0F" : "<";
  const std::string close = oneFile ? "@X0C>" : ">";
  if (beforeRefusal) beforeRefusal();
  if (passed == DownloadLimit::kTime) {
    ShowMessage(door,
                "Transfer Time " + open + NumberText(minutes) + close +
                    " exceeded Remaining Time " + open +
                    NumberText(app.minutesShown) + close,
                3, refusal.row, refusal.timeColumn);
  } else {
    ShowMessage(door,
                (oneFile ? "Size of this File " : "Total Bytes for DL ") +
                    open + NumberText(bytes) + close +
                    " exceeded Remaining Bytes " + open +
                    NumberText(app.settings.byteAllowance) + close,
                3, refusal.row, refusal.bytesColumn);
  }
  return passed;
}

std::string NodeLogName(const std::string& logName, int nodeNumber) {
  std::string stem = logName.size() > 4 ? logName.substr(0, logName.size() - 4)
                                        : std::string();
  stem += "0" + PlainNumberText(nodeNumber);
  if (stem.size() > 8) stem = stem.substr(stem.size() - 8);
  return stem + ".LOG";
}

namespace {

// The directory the logs live in: KELD.CFG's home directory once it is
// read; before that (a KELD.CFG that cannot be read) the directory the
// door was started in, so the failure is still logged somewhere sensible.
std::string LogDirectory(Door& door) {
  const std::string& home = App(door).settings.homeDir;
  return home.empty() ? door.homeDir : home;
}

void AppendLog(Door& door, const std::string& logName,
               const std::string& line) {
  std::string path =
      LogDirectory(door) + "\\" + NodeLogName(logName, door.caller.nodeNumber);
  int number = OpenFile(door, path, "A", 1, 0);
  PrintToFile(door, number, line, 1);
  CloseFile(door, number);
}

}  // namespace

void WriteActivityLog(Door& door, const std::string& line) {
  AppendLog(door, App(door).settings.activityLogName, line);
}

void WriteErrorLog(Door& door, const std::string& line) {
  AppendLog(door, App(door).settings.errorLogName, line);
}

std::string LogStamp(Door& door) {
  return DateText(door.clock) + " " + TimeText(door.clock);
}

std::string Version(Door& door) { return "KELD " + App(door).doorVersion; }

std::string LogPrefix(Door& door, char kind) {
  return std::string(1, kind) + " " + LogStamp(door) + " " + Version(door);
}

std::string FormatDownloadMinutes(Door& door, double bytes) {
  DoorState& app = App(door);
  // The whole connection speed: its low 16 bits would wrap for 57600 and
  // 115200 and give negative minutes that pass every time check.
  long speed = door.caller.connectSpeed;
  if (speed == 0) {
    speed = 14400;
    door.caller.comPortNumber = 1;
  }
  app.lineSpeed = static_cast<int>(speed);
  double cps = std::nearbyint(static_cast<double>(speed) / 10.0);
  double minutes = cps > 0 ? bytes / (cps * 60.0) : 0.0;
  std::string text = NumberText(minutes, 16);
  if (text.size() >= 3 && text[text.size() - 3] == '-') {
    text = " .04";
  } else {
    size_t point = text.find('.');
    if (point != std::string::npos) text = text.substr(0, point + 3);
  }
  app.downloadMinutesText = text;
  return text;
}

std::string CallerCode(const std::string& userName) {
  int32_t sum = 0;
  for (size_t i = 1; i <= userName.size(); ++i) {
    int product =
        static_cast<int>(i) * static_cast<unsigned char>(userName[i - 1]);
    int16_t small = static_cast<int16_t>(product);  // the 16-bit product
    double term = static_cast<double>(small) *
                  std::floor(std::sqrt(static_cast<double>(i) + 3.0)) *
                  static_cast<double>(i);
    int64_t next =
        static_cast<int64_t>(sum) + static_cast<int64_t>(std::nearbyint(term));
    sum = static_cast<int32_t>(static_cast<uint32_t>(next));
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", static_cast<uint32_t>(sum));
  return buffer;
}

void ChangeToHomeDirectory(Door& door) {
  const std::string home = LogDirectory(door);
  HostPath path = ResolveDosPath(door.host, home);
  if (!path.ok) throw RuntimeError(kPathNotFound, path.error);
  HostResult changed = ChangeHostDirectory(path.path);
  if (!changed) throw RuntimeError(kPathNotFound, changed.message);
}

}  // namespace keld
