// Coded text: the door's line output with inline colour codes and
// @-macros, written to the caller and the local screen in step.
//
//   "@X" b f   colour f on background b (hexadecimal digits; a missing or
//              non-hexadecimal digit counts as 0)
//   "@Xb" "@Xi" "@Xn"   blink, inverse, normal
//   "@@"       nothing (both characters dropped)
//   "@NAME@"   a macro (ExpandMacro); unknown names vanish
//   "@AT@"     one "@" (what Verbatim makes of one in data)
// Colour -5 means "leave the colour as it is".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace keld {

struct Door;

// The line output: colour, text, then the bell (bell == 1) and lineEnds
// line ends.  Runs the time warnings first unless warningGuard is "N".
void DisplayText(Door& door, std::string_view text, int bell, int lineEnds,
                 int colour);
// Writes one text with its codes and macros interpreted.
void ShowCodedText(Door& door, std::string_view text);

// One part of a text of several colours: its colour (as "@X" background
// foreground gives it) and what it shows, taken as it stands.
struct ColouredText {
  int foreground = 0, background = 0;
  std::string_view text;
};
// DisplayText(door, text, 0, 0, colour) of a text that is nothing but
// colour codes, each followed by plain text: the parts as values, so a
// page row goes to both screens without being coded and read back.
void DisplayColouredText(Door& door, std::span<const ColouredText> parts,
                         int colour);
// Outside text (a name from a file, a typed name) as a part of coded text
// that shows it as it stands: control bytes taken out, and every "@" the
// macro @AT@, so nothing in it is a colour code or a macro.
std::string Verbatim(std::string_view data);
// A line of a file list as coded text: its colour codes ("@X" and what
// follows) stay codes, as sysops colour their lists with them, and every
// other "@" shows as it stands, so an address like me@home is not cut and
// no macro a list holds (@CLS@, @MORE@) runs from a caller's page.
std::string ListLineText(std::string_view line);
// The value of one macro token ("@USER@"), performing action macros.
std::string ExpandMacro(Door& door, std::string_view token);
// The text as it will be seen: codes removed, macros expanded.
std::string StripCodes(Door& door, std::string_view text);
void NewLines(Door& door, int count);
void RingBell(Door& door);

// The 5, 3 and 1 minute warnings, given once each and never after a later
// one, and at 0 minutes "Sorry, but your time is up!" and the call's end
// (EndCall).  They are texts and are due as every text starts, so they
// live here with the texts.
void TimeWarnings(Door& door, int minutesLeft);

// Name capitalisation of the string service: outer blanks removed, the
// first letter and each letter after a blank, "." or "'" upper case, all
// others lower case.
std::string CapitaliseName(std::string_view name);

}  // namespace keld
