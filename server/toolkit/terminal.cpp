// Kept apart from the rest of the toolkit: term.h defines macros with
// ordinary names (lines, columns, clear_screen).
#include "server/toolkit/terminal.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>  // ncurses owns this terminal; the toolkit checks it itself

#include <cstdio>

namespace keld::toolkit {

void ClearTerminal() {
  if (!isatty(STDOUT_FILENO)) return;
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) return;
  if (clear_screen) putp(clear_screen);
  std::fflush(stdout);
  del_curterm(cur_term);
}

}  // namespace keld::toolkit
