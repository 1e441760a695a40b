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
#include "console/tty/TerminalSession.h"
#include "flow/Program.h"

namespace {

int runOn(TerminalSession& terminal) {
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
        terminal.finish(console.stopMessage());
        return status;
    } catch (const SignalReceived& received) {
        // Ended from outside: give the printer port and the terminal back, then end the way that
        // signal ends a process, even where it was blocked when the program started (a hang-up
        // noticed at the terminal itself).
        printer.close();
        terminal.restore();
        std::signal(received.signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, received.signal);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        std::raise(received.signal);
        return 128 + received.signal;
    }
}

}  // namespace

int main() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("callora: standard input and output must be a terminal\n", stderr);
        return 1;
    }
    try {
        TerminalSession terminal;
        return runOn(terminal);
    } catch (const TerminalFailure& failure) {
        // The terminal has been given back by now.
        std::fprintf(stderr, "callora: %s\n", failure.message.c_str());
        return 1;
    }
}
