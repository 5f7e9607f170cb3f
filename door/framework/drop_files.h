// The BBS drop files: read into CallerInfo at start, written back at close.
//
// Six formats, chosen by DoorConfig.bbsType: DOOR.SYS ("DOORSYS"),
// DOOR32.SYS ("DOOR32"),
// PCBOARD.SYS of the 12.x series ("PCB121", "PCB122") and of the 14.x
// series ("PCB14", "PCB145"), DORINFOx.DEF ("RBBS") and CALLINFO.BBS
// ("WILDCAT").
//
// Conventions:
//  - DOOR.SYS holds one field per line, as every BBS writes it: a line is
//    one value however many commas it holds (a caller's name with commas,
//    line 23's conference list "1,2,3,4,5,6,7"), blanks around it dropped.
//    Its write-back rewrites only the lines whose values the door changed
//    (the flags the sysop toggled, the time left); every other line, the
//    lines after the 31 the door knows, the lines the file does not have
//    and each line's own line end (CR LF or LF) stay as the BBS wrote
//    them.
//  - The other text drop files are read with the item reader of
//    common/text: an item
//    ends at a comma or a line end, so a line with commas yields several
//    items and moves every later field; a "whole line" field takes the
//    rest of the current line as it stands.  A text stored into a
//    fixed-width field of CallerInfo is cut or blank-padded to its width;
//    a number that is not one reads as 0.
//  - Rewritten lines have CR LF line ends (a DOOR.SYS line keeps its own);
//    a number is written
//    with a leading blank (or "-") and one trailing blank (" 2400 ", "-1 ");
//    fixed-width fields keep their padding.
//  - PCBOARD.SYS is one 128-byte record, offsets counted from 0, integers
//    little-endian two's complement, the real at offset 76 (12.x) an IEEE
//    single.  Bytes after the record are kept as they are.
//  - A drop file shorter than its format (missing lines, a record under
//    128 bytes) is read as far as it goes: a field the file does not hold
//    keeps the value CallerInfo had, and the door goes on.
//  - A write-back replaces the file through a temporary beside it that is
//    renamed into place, so the BBS never finds half a drop file; the file
//    keeps the name it has on disk.
#pragma once

#include <string>

namespace keld {

struct Door;

// Each reader runs the common start (data bits 8, the sysop's full name,
// the file must exist) and the common end of every log-in (line opened for
// a remote caller, time account, log-in time, sysop test).
void ReadDoorSys(Door& door);
// DOOR32.SYS, 11 lines: comm type (0 local, 1 serial, 2 telnet), comm
// handle, speed, BBS name, user record, real name, alias, security level,
// minutes left, emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MAX),
// node.  Type 0 is a local caller; types 1 and 2 take COM1's line from
// HOST.CFG (a handle of another process means nothing here).  Telnet
// without a COM1 setting ends with a message that says what to set.  Its
// write-back touches only the minutes left (line 9), the one field the
// door changes, and only when they changed.
void ReadDoor32Sys(Door& door);
void ReadPcboardSys12(Door& door);
void ReadPcboardSys14(Door& door);
void ReadDorinfo(Door& door);
void ReadCallinfo(Door& door);

// Why the drop file does not have the shape of the kind assumed ("" when
// it does): binary bytes in a text drop file, text lines where a
// PCBOARD.SYS record should be, a DOOR.SYS whose first line is no port, a
// DOOR32.SYS whose first line is no comm type.  Empty and short files
// pass: they are read as far as they go.
std::string DropFileShapeProblem(const std::string& bbsType,
                                 const std::string& data);

// Writes the caller's changed values back into the drop file the BBS gave.
// Local mode ("LOCAL") writes nothing and gives true.  False when the drop
// file can no longer be read or cannot be replaced: it is then left as it
// was (the door is closing; nothing is thrown from here).  Only the file
// that was read is written: one that is no longer the same (device,
// inode, size and modification time), as when the BBS has written the
// next caller's drop file while this door was ending, is left alone with
// an error-log line (true: nothing more to report).
bool WriteBackDropFile(Door& door);

// Shows the local screen on the door's terminal, unless that terminal is
// the caller's line (a port set to "stdio" in HOST.CFG).
void OpenConsole(Door& door);

// Steps every drop-file reader starts with (data bits 8, the sysop's full
// name, the drop file must exist: else "Could not find ( path )!" and the
// program ends) and ends with (port opened for a remote caller, time
// account, log-in time, sysop test, local display on, colour 7).
void CommonDropFileStart(Door& door);
void CommonLoginEnd(Door& door);

// userName split at its first blank; without a blank firstName is the
// whole name and lastName becomes the whole name too when
// copyWholeNameToLast is set (DOOR.SYS, CALLINFO.BBS), else stays.
void SplitUserName(Door& door, bool copyWholeNameToLast);

// A failure found before the call could start: shown on the local screen
// and, when no terminal shows it, on standard error for the BBS's log;
// then the program ends.
[[noreturn]] void LocalFailure(Door& door, const std::string& text);

// -1 when the file can be opened for reading, else 0.
int FileExists(Door& door, const std::string& path);

}  // namespace keld
