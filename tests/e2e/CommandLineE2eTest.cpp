// The real binary's command line, on pipes: --help and --version answer without touching a
// terminal, anything else is refused.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Each test hands an argument list to run(), which spawns the binary on three pipes and returns
// its two output streams and its end as an Outcome for the test to check. The child gets this
// process's environment unchanged.
extern char** environ;

namespace e2e {
namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Reads until end of file or an error and closes the descriptor itself. End of file comes only
// when no process holds the write end any more.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// Runs the program with these arguments, standard input an empty pipe and standard output and
// error pipes of their own.
Outcome run(const std::vector<std::string>& arguments) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child keeps only the copies on descriptors 0 to 2. Left with in[1], it would hold its
    // own input open and never see end of file there.
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> argv{const_cast<char*>(CALLORA_BINARY)};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, CALLORA_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The write ends must go before draining, or drain() would wait forever on this process's own
    // copies.
    close(in[0]);
    close(in[1]);
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    outcome.out = drain(out[0]);
    outcome.err = drain(err[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A death by signal maps above 128 as in a shell: SIGSEGV, 11, gives 139.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

TEST(CommandLine, HelpTellsWhatTheProgramIsItsKeysAndTheManualPage) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    for (const char* text : {"bingo caller", "1 calls a number", "2 verifies a winner", "P prints cards",
                             "E ends the game", "man 6 callora", "--version"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << help.out;
    }
    // No terminal set-up: not one escape sequence.
    EXPECT_EQ(help.out.find('\x1b'), std::string::npos);
}

TEST(CommandLine, VersionIsOneLine) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "callora " CALLORA_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST(CommandLine, AnyOtherArgumentIsOneLineOnStandardErrorAndStatusTwo) {
    // "--helpme" rules out prefix matching, and the pairs show that a valid option is refused with
    // company.
    const std::vector<std::vector<std::string>> refused = {
        {"-h"}, {"--helpme"}, {"x"}, {""}, {"--help", "--version"}, {"--version", "x"}};
    for (const auto& arguments : refused) {
        SCOPED_TRACE(arguments.front());
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // Without this stop an empty text would pass the newline check: find() gives npos, and
        // size() - 1 wraps to the same value.
        ASSERT_FALSE(outcome.err.empty());
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
        // Searching backwards from position 0 matches only at the very start.
        EXPECT_EQ(outcome.err.rfind("callora: ", 0), 0U) << outcome.err;
        EXPECT_NE(outcome.err.find("--help"), std::string::npos) << outcome.err;
    }
}

TEST(CommandLine, ALongArgumentIsQuotedCutToSixtyFourCharacters) {
    const Outcome outcome = run({std::string(10000, 'x')});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "callora: \"" + std::string(64, 'x') +
                               "...\" is not an option; callora --help tells what callora takes\n");
}

}  // namespace
}  // namespace e2e
