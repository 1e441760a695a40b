// A line entry on row 23 of a 40-column screen, over the real terminal back end, for ever: what the
// benchmark measures when the menu of this checkout has no line entry to reach. Each entry starts
// again on row 23 when Enter ends it. Ended by a signal or by closing its terminal.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "console/Signals.h"
#include "console/TextConsole.h"
#include "console/tty/CursesTerminal.h"

int main() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("callora_line_entry_probe: standard input and output must be a terminal\n", stderr);
        return 1;
    }
    CursesTerminal terminal;
    TextConsole console(terminal);
    try {
        console.setWidth(40);
        console.locate(21, 1);
        console.printLine("  TYPE THE LETTER OF THE NUMBER");
        console.printLine("  AND PRESS ENTER:");
        for (;;) {
            console.locate(23, 1);
            console.inputText();
        }
    } catch (const SignalReceived& received) {
        terminal.restore();
        std::signal(received.signal, SIG_DFL);
        std::raise(received.signal);
        return 128 + received.signal;
    } catch (const RunStopped&) {
        terminal.restore();
        return 0;
    }
}
