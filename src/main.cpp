// CALLORA: a bingo caller for the text terminal.
#include <cstdio>
#include <optional>
#include <string_view>

#include "console/OutsideValue.h"
#include "launch/CallerLaunch.h"

namespace {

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
                 quotedValue(argv[1]).c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered = answerCommandLine(argc, argv)) {
        return *answered;
    }
    // The printer is the first device there of a list set at build time (CALLORA_PRINTER_DEVICE).
    return launchCaller({"callora", {CALLORA_PRINTER_DEVICE}, nullptr});
}
