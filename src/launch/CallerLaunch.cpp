#include "launch/CallerLaunch.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "console/TextConsole.h"
#include "flow/ProgramLoop.h"
#include "printer/PrinterDevice.h"
#include "printer/PrinterPort.h"
#include "services/RandomSource.h"
#include "services/Signals.h"
#include "services/SystemClock.h"
#include "terminal/TerminalSession.h"

namespace {

// Passes everything on to the session: the terminal when nobody watches.
class Unwatched final : public CallerWatch {
   public:
    Terminal& terminalOver(Terminal& session) override { return session; }
    void started(const Program& /*program*/) override {}
    void ended(int /*status*/) override {}
};

// The terminal session as the run uses it, with the run's own answer to the signals that have come,
// before every key is read and after every wait: a signal that ends the process ends the run
// (SignalReceived, caught below); a stop gives the terminal back, stops the process and takes the
// terminal back once it is continued; a continue after a stop nobody was told of (SIGSTOP) takes
// it back too. Nothing below the run acts on a signal: the session's and the printer's waits only
// return when one has come.
class SignalsActedOn final : public Terminal {
   public:
    explicit SignalsActedOn(TerminalSession& session) : session_(session) {}

    void show(const Screen& screen) override { session_.show(screen); }
    std::string readKey() override {
        actOnSignals();
        return session_.readKey();
    }
    // The session's wait returns at once while a signal waits to be acted on.
    void waitForInput() override {
        session_.waitForInput();
        actOnSignals();
    }
    void bell() override { session_.bell(); }
    void pause(std::chrono::milliseconds duration) override {
        session_.pause(duration);
        actOnSignals();
    }
    void answerSignals() override { actOnSignals(); }

   private:
    void endIfSignalled() {
        if (const int sig = signals::terminationPending()) throw SignalReceived{sig};
    }
    void actOnSignals() {
        // Asked on every key: nothing come since the last time is one load. (The terminal session
        // takes a resize up itself.)
        if (!signals::takeNoted()) return;
        // A hang-up comes with a SIGCONT: the end goes first, with no attempt to take the terminal
        // back.
        endIfSignalled();
        if (signals::takeStop()) {
            session_.giveBackForStop();
            // A signal that ended the run while the terminal was being given back (one that takes
            // nothing) ends it here, instead of a stop that nobody may ever continue.
            endIfSignalled();
            signals::stopHere();
            signals::takeContinue();
            session_.takeBack();
        } else if (signals::takeContinue()) {
            session_.takeBack();
        }
        endIfSignalled();
    }

    TerminalSession& session_;
};

int runOn(TerminalSession& session, const CallerLaunch& launch, CallerWatch& watch) {
    SystemClock clock;
    RandomSource random(clock);
    SignalsActedOn terminal(session);
    TextConsole console(watch.terminalOver(terminal));
    // The printer is the first device there of the list. A printer that goes away must show as a
    // failed write, not end the process: SIGPIPE is ignored, so write reports EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    SystemPrinterDevice printerDevice(launch.printerDevices);
    PrinterPort printer(printerDevice);
    Program program{console, random, printer};
    watch.started(program);
    try {
        const int status = runProgram(program);
        session.giveBackAtEnd(console.stopMessage());
        watch.ended(status);
        return status;
    } catch (const SignalReceived& received) {
        // Ended from outside: close the printer port (what the printer has not taken is dropped)
        // and give the terminal back, then end the way that signal ends a process, even where it
        // was blocked when the program started (a hang-up noticed at the terminal itself).
        printer.close();
        session.giveBackOnSignal();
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
