/*
 * Looks TERM up in terminfo and turns each way the entry can be unusable into its own message.
 */
#include "console/tty/TerminalType.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>

std::optional<std::string> unusableTerminalType() {
    const std::string need = "needs a terminal type that can place the cursor; ";
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0') return need + "TERM is not set";
    const std::string term = std::string("TERM=") + name;
    int error = 0;
    // With &error given, setupterm returns ERR on failure; with a null pointer it would print a
    // message and exit.
    const bool found = setupterm(name, STDOUT_FILENO, &error) == OK;
    const bool canPlaceCursor = found && cursor_address != nullptr;
    // cursor_address reads through cur_term, so it has to be tested before this frees the entry.
    if (cur_term != nullptr) del_curterm(cur_term);
    if (!found && error == -1) return need + "no description of " + term + " can be read";
    if (!found && error == 0) return need + term + " is unknown";
    if (!canPlaceCursor) return need + term + " cannot";
    return std::nullopt;
}
