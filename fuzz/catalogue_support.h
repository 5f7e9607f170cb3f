// A door for the catalogue targets: a test door whose home directory is
// this process's scratch directory, made the current directory once, as
// the door works from its home directory.  Plus the item reader's view of
// a text file as the door's "I" files read it (up to a Ctrl-Z).
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/framework/door.h"
#include "door/framework/test_door.h"
#include "fuzz/fuzz_support.h"

namespace keld::fuzz {

inline std::unique_ptr<Door> MakeHomeDoor() {
  static const bool inHome = chdir(ScratchDir().c_str()) == 0;
  FUZZ_CHECK(inHome);
  auto door = std::make_unique<Door>();
  MakeTestDoor(*door, false);
  door->homeDir = door->host.homeDir = ScratchDir();
  App(*door).settings.homeDir = ScratchDir();
  App(*door).settings.activityLogName = "KELD.LOG";
  App(*door).settings.errorLogName = "ERROR.LOG";
  return door;
}

inline std::string TextFileData(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\x1a')));
}

inline std::vector<std::string> ItemsOf(std::string_view bytes,
                                        size_t most = static_cast<size_t>(-1)) {
  ItemReader reader{TextFileData(bytes)};
  std::vector<std::string> items;
  std::string item;
  while (items.size() < most && reader.NextItem(item)) items.push_back(item);
  return items;
}

}  // namespace keld::fuzz
