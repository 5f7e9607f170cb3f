// The string service and its two prompts.  The prompts read their one key
// through InputLine, so the keyboard time-out, the carrier watch and the
// sysop's keys work while they wait.
#include "door/framework/string_service.h"

#include <algorithm>

#include "common/host/clock.h"
#include "common/text/text.h"
#include "door/framework/both_screens.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/drop_files.h"
#include "door/framework/line_input.h"
#include "door/framework/local_ops.h"

namespace keld {

namespace {

bool Matches(const std::string& command, const char* word, size_t length) {
  return Left(command, length) == word;
}

// One key, no line end, in the prompt colour; the prompt and the echoed
// key are rubbed out afterwards.
void ReadPromptKey(Door& door) {
  door.fw.noLineEnd = 1;
  InputLine(door, "", 0, -1, 14);
  EraseLine(door);
}

void MorePrompt(Door& door) {
  FrameworkState& fw = door.fw;
  DisplayText(door, "More [@X0CY@X0E]es, [@X0CN@X0E]o, [@X0CC@X0E]ontinous? ",
              0, 0, 14);
  fw.noLineEnd = 1;
  InputLine(door, "", 0, -1, 14);
  fw.lastAnswer = UpperCase(fw.lastAnswer);
  if (fw.lastAnswer != "Y" && fw.lastAnswer != "N" && fw.lastAnswer != "C")
    fw.lastAnswer = "Y";
  fw.serviceResult = fw.lastAnswer;
  EraseLine(door);
}

void PressAnyKeyPrompt(Door& door) {
  DisplayText(
      door, "                         Press [@X0CANY KEY@X0E] to continue:", 0,
      0, 14);
  ReadPromptKey(door);
}

}  // namespace

void StringService(Door& door) {
  FrameworkState& fw = door.fw;
  fw.serviceCommand = UpperCase(fw.serviceCommand);
  const std::string& command = fw.serviceCommand;
  const std::string& argument = fw.serviceArgument;
  if (Matches(command, "LTRI", 4)) fw.serviceResult = TrimLeft(argument);
  if (Matches(command, "RTRI", 4)) fw.serviceResult = TrimRight(argument);
  if (Matches(command, "UPPE", 4)) fw.serviceResult = UpperCase(argument);
  if (Matches(command, "LOWE", 4)) fw.serviceResult = LowerCase(argument);
  if (Matches(command, "DAYO", 4))
    fw.serviceResult = NumberText(ReadClock(door.clock).weekday + 1);
  if (Matches(command, "MORE", 4)) MorePrompt(door);
  if (Matches(command, "PRES", 4)) PressAnyKeyPrompt(door);
  if (Matches(command, "EXIS", 4))
    fw.serviceResult = FileExists(door, argument) == -1 ? "Y" : "N";
  if (Matches(command, "NAME", 4)) fw.serviceResult = CapitaliseName(argument);
  if (Matches(command, "REVERSECHAR", 11)) {
    fw.serviceResult = argument;
    std::reverse(fw.serviceResult.begin(), fw.serviceResult.end());
  }
}

std::string StringService(Door& door, const std::string& command,
                          const std::string& text) {
  door.fw.serviceCommand = command;
  door.fw.serviceArgument = text;
  StringService(door);
  return door.fw.serviceResult;
}

}  // namespace keld
