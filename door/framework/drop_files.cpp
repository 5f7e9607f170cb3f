// Stand-in until the drop-file formats land.
#include "door/framework/drop_files.h"

#include "door/framework/door.h"
#include "door/framework/start_door.h"

namespace keld {

void ReadDoorSys(Door& door) {
  CommonDropFileStart(door);
  CommonLoginEnd(door);
}
void ReadPcboardSys12(Door& door) { ReadDoorSys(door); }
void ReadPcboardSys14(Door& door) { ReadDoorSys(door); }
void ReadDorinfo(Door& door) { ReadDoorSys(door); }
void ReadCallinfo(Door& door) { ReadDoorSys(door); }

bool WriteBackDropFile(Door&) { return true; }

}  // namespace keld
