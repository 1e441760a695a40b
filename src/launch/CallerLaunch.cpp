#include "launch/CallerLaunch.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "console/TextConsole.h"
#include "flow/ProgramLoop.h"
#include "printer/PrinterDevice.h"
#include "printer/PrinterPort.h"
#include "services/RandomSource.h"
#include "services/SystemClock.h"
#include "terminal/Signals.h"
#include "terminal/TerminalSession.h"

namespace {

// Passes everything on to the session: the terminal when nobody watches.
class Unwatched final : public CallerWatch {
   public:
    Terminal& terminalOver(Terminal& session) override { return session; }
    void started(const Program& /*program*/) override {}
    void ended(int /*status*/) override {}
};

int runOn(TerminalSession& session, const CallerLaunch& launch, CallerWatch& watch) {
    SystemClock clock;
    RandomSource random(clock);
    TextConsole console(watch.terminalOver(session));
    // The printer is the first device there of the list. A printer that goes away must show as a
    // failed write, not end the process: SIGPIPE is ignored, so write reports EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    SystemPrinterDevice printerDevice(launch.printerDevices);
    PrinterPort printer(printerDevice);
    Program program{console, random, printer};
    watch.started(program);
    try {
        const int status = runProgram(program);
        session.finish(console.stopMessage());
        watch.ended(status);
        return status;
    } catch (const SignalReceived& received) {
        // Ended from outside: give the printer port and the terminal back, then end the way that
        // signal ends a process, even where it was blocked when the program started (a hang-up
        // noticed at the terminal itself).
        printer.close();
        session.restore();
        watch.ended(128 + received.signal);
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

int launchCaller(const CallerLaunch& launch) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: standard input and output must be a terminal\n", launch.name.c_str());
        return 1;
    }
    Unwatched unwatched;
    CallerWatch& watch = launch.watch != nullptr ? *launch.watch : unwatched;
    try {
        TerminalSession session;
        return runOn(session, launch, watch);
    } catch (const TerminalFailure& failure) {
        // The terminal has been given back by now.
        std::fprintf(stderr, "%s: %s\n", launch.name.c_str(), failure.message.c_str());
        return 1;
    }
}
