// CALLORA: a bingo caller for the text terminal.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>

#include "console/TextConsole.h"
#include "flow/ProgramLoop.h"
#include "printer/PrinterDevice.h"
#include "printer/PrinterPort.h"
#include "services/RandomSource.h"
#include "services/SystemClock.h"
#include "terminal/Signals.h"
#include "terminal/TerminalSession.h"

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

// The text of --help: what the program is, its keys, and where the rest is told.
constexpr const char* kHelp =
    "callora: a bingo caller for the text terminal. It calls the numbers 1 to 75 at random\n"
    "on a B-I-N-G-O board, checks a winner's claimed numbers against the calls, and prints\n"
    "bingo cards.\n"
    "\n"
    "Usage: callora             start the caller in this terminal (80 by 25 or larger)\n"
    "       callora --help      show this text\n"
    "       callora --version   show the version\n"
    "\n"
    "At the board: 1 calls a number, 2 verifies a winner, P prints cards, E ends the game.\n"
    "Questions take Y or N; entries end with Enter; Ctrl+C in an entry ends the run.\n"
    "\n"
    "The manual page tells the rest: man 6 callora\n";

// The command line: nothing starts the caller, --help and --version answer and end. Anything
// else is refused with status 2. Returns the exit status, or nothing where the caller is to start.
std::optional<int> answerCommandLine(int argc, char** argv) {
    if (argc <= 1) {
        return std::nullopt;
    }
    const std::string_view argument = argv[1];
    if (argc == 2 && argument == "--help") {
        return std::fputs(kHelp, stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    }
    if (argc == 2 && argument == "--version") {
        return std::fputs("callora " CALLORA_VERSION "\n", stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    }
    std::fprintf(stderr, "callora: \"%s\" is not an option; callora --help tells what callora takes\n",
                 argv[1]);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered = answerCommandLine(argc, argv)) {
        return *answered;
    }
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
