// The door application's main program: the start-up steps for one caller,
// the main menu, the error trap and the ordered exit.  The operations the
// screens share are in door/app/toolbox.h.
#pragma once

namespace keld {

struct Door;

// The error trap and the ordered exit (both end in CloseDoor).
[[noreturn]] void ErrorTrap(Door& door, int errorNumber);
[[noreturn]] void ExitSequence(Door& door);

// Start-up steps after the framework's start and the main menu loop.
[[noreturn]] void RunDoorApplication(Door& door);
// The main menu loop alone (RunDoorApplication runs it after the start-up
// steps, inside the error trap); ends only by closing the door.
[[noreturn]] void RunMainMenu(Door& door);

}  // namespace keld
