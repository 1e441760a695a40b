// CALLORA: a bingo caller for the text terminal.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "console/PrinterDevice.h"
#include "console/PrinterPort.h"
#include "console/RandomSource.h"
#include "console/Signals.h"
#include "console/SystemClock.h"
#include "console/TextConsole.h"
#include "console/tty/CursesTerminal.h"
#include "flow/Program.h"

int main() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("callora: standard input and output must be a terminal\n", stderr);
        return 1;
    }
    CursesTerminal terminal;
    SystemClock clock;
    RandomSource random(clock);
    TextConsole console(terminal);
    // The printer is the first device there of a list set at build time (CALLORA_PRINTER_DEVICE). A
    // printer that goes away must show as a failed write, not end the process: SIGPIPE is ignored,
    // so write reports EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    SystemPrinterDevice printerDevice({CALLORA_PRINTER_DEVICE});
    PrinterPort printer(printerDevice);
    Program program{console, random, printer};
    try {
        const int status = runProgram(program);
        terminal.restore();
        return status;
    } catch (const SignalReceived& received) {
        // Ended from outside: give the terminal back, then end the way that signal ends a process.
        terminal.restore();
        std::signal(received.signal, SIG_DFL);
        std::raise(received.signal);
        return 128 + received.signal;
    }
}
