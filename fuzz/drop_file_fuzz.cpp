// One drop-file reader and its write-back; built once per format with
// KELD_DROP_FORMAT naming it (DOORSYS, PCB121, PCB14, RBBS, WILDCAT).
//
// The readers take the drop file's name from the door's configuration, so
// the input is written to this process's scratch file.  The door's COM1 to
// COM16 are the far end of one pseudo-terminal, so a remote call really
// opens its line.  Invariants after the read: the fixed-width fields of
// CallerInfo keep their widths and a local call has no line open; the
// write-back succeeds, a DOOR.SYS keeps every line but the time left, the
// other text drop files end with CR LF, and a PCBOARD.SYS keeps the bytes
// after its 128-byte record.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/framework/door.h"
#include "door/framework/drop_files.h"
#include "door/framework/serial_port.h"
#include "door/framework/start_door.h"
#include "fuzz/fuzz_support.h"

#ifndef KELD_DROP_FORMAT
#error "KELD_DROP_FORMAT names the drop file format"
#endif

namespace {

// The pseudo-terminal's slave path (its master stays open all along).
const std::string& LinePath() {
  static const std::string path = [] {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    FUZZ_CHECK(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
    return std::string(ptsname(master));
  }();
  return path;
}

void CheckWidths(const keld::CallerInfo& c) {
  FUZZ_CHECK(c.city.size() == 24);
  FUZZ_CHECK(c.password.size() == 12);
  FUZZ_CHECK(c.dataPhone.size() == 13 && c.homePhone.size() == 13);
  FUZZ_CHECK(c.lastDateOn.size() == 20);
  FUZZ_CHECK(c.expertFlag.size() == 1);
  FUZZ_CHECK(c.defaultProtocol.size() == 5);
  FUZZ_CHECK(c.callInfoItem21.size() == 10);
  FUZZ_CHECK(c.conferences.size() == 50);
  FUZZ_CHECK(c.callTimeText.size() == 5 && c.logonTimeText.size() == 5);
  FUZZ_CHECK(c.expirationDate.size() == 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string format = KELD_DROP_FORMAT;
  const std::string input(keld::fuzz::Bytes(data, size));
  const std::string& path = keld::fuzz::ScratchFile();
  keld::fuzz::WriteInput(path, input);

  auto owner = std::make_unique<keld::Door>();
  keld::Door& door = *owner;
  keld::InitDoor(door);
  door.useLocalTerminal = false;
  for (int port = 1; port <= 16; ++port)
    door.host.values["COM" + std::to_string(port)] = LinePath();
  keld::SetClock(door.clock, 2026, 12, 22, 10, 0, 0);
  door.config.bbsType = format;
  door.config.sysopFirstName = "John";
  door.config.sysopLastName = "Smith";
  door.config.boardName = "The Test Board";
  door.config.dropFilePath = path;

  bool read = false;
  try {
    keld::ReadDropFile(door);
    read = true;
  } catch (const keld::ProgramEnd&) {
    // The line could not be opened at the rate the file gives: the door
    // ends in order.
  }
  CheckWidths(door.caller);
  if (door.caller.portSpeed == 1) FUZZ_CHECK(!door.line.open);

  if (read) {
    FUZZ_CHECK(keld::WriteBackDropFile(door));
    std::string written;
    FUZZ_CHECK(keld::ReadWholeFile(path, written));
    if (format.compare(0, 3, "PCB") == 0) {
      FUZZ_CHECK(written.size() == std::max<size_t>(input.size(), 128));
      if (input.size() > 128)
        FUZZ_CHECK(written.compare(128, std::string::npos, input, 128) == 0);
    } else if (format == "DOORSYS") {
      // Only the time left (lines 18-19) may change here; every other line
      // and line end stays as it was.
      auto split = [](const std::string& data) {
        std::vector<std::string> lines;
        size_t from = 0;
        for (size_t lf; (lf = data.find('\n', from)) != std::string::npos;
             from = lf + 1)
          lines.push_back(data.substr(from, lf + 1 - from));
        if (from < data.size()) lines.push_back(data.substr(from));
        return lines;
      };
      const std::vector<std::string> before = split(input),
                                     after = split(written);
      FUZZ_CHECK(before.size() == after.size());
      for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (i != 17 && i != 18) FUZZ_CHECK(before[i] == after[i]);
    } else {
      FUZZ_CHECK(written.size() >= 2 &&
                 written.compare(written.size() - 2, 2, "\r\n") == 0);
    }
  }
  keld::CloseCommPort(door);
  return 0;
}
