// Small readers and writers the process tests share for a board's files
// before and after a run, and the caller code by the door's rule (the name of a
// caller's request list, waiting list and delivery directory).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace keld::test {

// The caller code by its rule, worked out here on its own: the sum over
// the name of i * code(i) (a 16-bit product) * floor(sqrt(i + 3)) * i, in
// upper-case hexadecimal.
std::string CodeOf(const std::string& name);

// The whole file ("" when it cannot be read).
std::string Read(const std::string& path);
// Its lines without their line ends (none when it cannot be read).
std::vector<std::string> LinesOf(const std::string& path);
bool Exists(const std::string& path);
// The lines as a DOS board's files hold them, each ended by CR LF.
std::string CrLf(const std::vector<std::string>& lines);
// The 31-line DOOR.SYS of the caller of the small boards the tests make
// by hand: ANNA KOVACS on COM1 at 38400, level 20, 60 minutes left, with
// ANSI graphics ("GR").
std::vector<std::string> KovacsDropFile();
// Writes a whole file, making its directories; a file not written fails
// the test.
void PutFile(const std::string& path, const std::string& data);
// How many of the lines hold `part`.
size_t CountWith(const std::vector<std::string>& lines,
                 const std::string& part);

// Whether the drop file the door wrote back (`back`, its lines) is the one
// the BBS gave: as many lines, each the same but those the door may
// change, the caller's flags (lines 6-9) and the time left (18-19).
::testing::AssertionResult DropFileKept(const std::vector<std::string>& given,
                                        const std::vector<std::string>& back);

}  // namespace keld::test
