#include "door/framework/close_door.h"

#include <cstdio>

#include "common/text/errors.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/drop_files.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"

namespace keld {

void CloseDoor(Door& door) {
  door.fw.closing = 1;
  DisplayText(door, "Closing Door ", 0, 0, 10);
  for (int i = 0; i < 5; ++i) {
    // Nobody reads the pauses once the carrier is gone.
    if (door.fw.carrierLost != 1) WaitSeconds(door, 1);
    DisplayText(door, ". ", 0, 0, 13);
  }
  DisplayText(door, "@X0CClick!", 0, 1, 12);
  DisplayText(door,
              "@X0EReturning you to @BOARDNAME@ @X0D. . . @X0FPlease wait "
              "@X0D. . .",
              0, 1, 14);
  if (!WriteBackDropFile(door)) {
    // The BBS keeps its own copy then; the sysop should still hear of it.
    std::fprintf(stderr,
                 "keldoor: the drop file %s could not be written back\n",
                 door.config.dropFilePath.c_str());
  }
  if (door.caller.portSpeed != 1 && door.caller.comPortName != "COM0:") {
    WaitOutputSent(door);
    CloseCommPort(door);
  }
  RefreshLocalScreen(door);
  throw ProgramEnd{door.fw.exitCode};
}

void CarrierLossShutdown(Door& door) {
  SetLocalColour(door, 12, 0);
  WriteLocal(door, "", 1);
  WriteLocal(door, "Carrier Dropped...", 1);
  door.fw.carrierLost = 1;
  door.caller.portSpeed = 1;
  // In local mode CloseDoor leaves the port alone, so it is released here:
  // the line's mode goes back to what it was before the drop file is
  // written back.
  CloseCommPort(door);
  CloseDoor(door);
}

void EndOverCall(Door& door, CallEnd why) {
  switch (why) {
    case CallEnd::kCarrierLost:
      CarrierLossShutdown(door);
    case CallEnd::kTimeUp:
      TimeWarnings(door, 0);
      CloseDoor(door);
    case CallEnd::kStalled:
    case CallEnd::kDoorEnds:
      break;
  }
  CloseDoor(door);
}

void UseDoorClose(Door& door) { door.fw.endCall = EndOverCall; }

}  // namespace keld
