// Showing a display file.  The file goes through the door's file numbers
// (OpenFile "I"), so its lines follow the suite's text convention and a
// Ctrl-Z ends the text; each line is written as coded text, so colour
// codes and macros work in the sysop's screens.
#include "door/services/display_file.h"

#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/drop_files.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/framework/string_service.h"
#include "door/services/file_helpers.h"

namespace keld {

namespace {

constexpr char kCtrlK = 11;
constexpr char kCtrlX = 24;

bool IsStopKey(const std::string& key) {
  return key.size() == 1 &&
         (key[0] == ' ' || key[0] == kCtrlK || key[0] == kCtrlX);
}

}  // namespace

void ShowDisplayFile(Door& door, const std::string& name, int ansiVariant,
                     int paging, int pauseAtEnd) {
  std::string file = name;
  if (ansiVariant == 1 && door.caller.ansiMode == 1 &&
      FileExists(door, name + "G") == -1)
    file = name + "G";

  if (FileExists(door, file) != -1) {
    DisplayText(door, door.fw.fileNotFoundText, 1, 1, 12);
  } else {
    int number = OpenFile(door, file, "I", 1, 0);
    if (number != -1) {
      // The sysop's screens reach the caller byte for byte.
      PassThroughText asItStands(door);
      door.screen.cursorVisible = true;
      int lineCount = 0;
      bool stop = false;
      while (!EndOfFile(door, number) && !stop) {
        ShowCodedText(door, LineInput(door, number));
        NewLines(door, 1);

        // Keys are only looked at when they may stop the file: a file that
        // cannot be stopped leaves keys typed ahead for the next prompt.
        if (door.fw.displayNoAbort == 0) {
          int waiting = CallerCharsWaiting(door);
          std::string localKey = ReadLocalKey(door);
          if (!localKey.empty() || waiting > 0) {
            std::string callerKey = GetCallerKey(door);
            if (IsStopKey(callerKey) || IsStopKey(localKey)) stop = true;
          }
        }

        ++lineCount;
        if (lineCount == kDisplayPageLines) {
          if (paging == 0) {
            lineCount = kDisplayPageLines + 1;
          } else {
            std::string answer = StringService(door, "MORE", "");
            if (answer == "N")
              lineCount = -1;
            else if (answer == "C")
              lineCount = kDisplayPageLines + 1;
            else
              lineCount = 0;
          }
        }
        if (lineCount == -1) stop = true;
      }
      CloseFile(door, number);
    }
  }

  if (pauseAtEnd == 1) StringService(door, "PRES", "");
}

}  // namespace keld
