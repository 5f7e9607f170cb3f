// The terminal outside the toolkit's screen.
#pragma once

namespace keld::toolkit {

// Clears the terminal on standard output through its terminal type, when
// standard output is a terminal; does nothing otherwise.
void ClearTerminal();

}  // namespace keld::toolkit
