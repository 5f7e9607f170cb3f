// The sample board (board/prepare, the board `make demo` runs) as the
// process tests set it up: made afresh in a directory of their own, the
// disc of an off-line CD made by the test with its real fingerprint put in
// the CD's directory file, and the server's processing on its home
// directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/host/clock.h"
#include "common/host/host_settings.h"
#include "server/processing.h"

namespace keld::test {

// Runs board/prepare: the sample board in `board`, its lists catalogued by
// the keldcat of this build.
::testing::AssertionResult PrepareSampleBoard(const std::string& board);

// The fingerprint keldcat reads from a disc folder (its first line).
::testing::AssertionResult KeldcatFingerprint(const std::string& disc,
                                              std::string& fingerprint);
// Puts a disc's real fingerprint in place of the made-up one its CD's
// directory file starts with ("TITLE*CD*MADEUP*..."); the file must start
// so, and the real one must differ.
::testing::AssertionResult PutFingerprint(const std::string& datFile,
                                          const std::string& title,
                                          const std::string& madeUp,
                                          const std::string& fingerprint);

// The server's processing place on the sample board in `board`, as
// kelserv makes it for a sysop whose off-line disc (discs/cd3) is in drive
// E:; `host` and `clock` must outlive it.  Hooks are the caller's to set.
Processing SampleProcessing(const std::string& board, const HostSettings& host,
                            keld::Clock& clock);

}  // namespace keld::test
