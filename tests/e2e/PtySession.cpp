#include "PtySession.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern "C" {
#include <vterm.h>
}

namespace e2e {

using Clock = std::chrono::steady_clock;

std::string calloraBinary() {
    return CALLORA_BINARY;
}

namespace {

// Never returns a negative number, because poll() takes a negative timeout as "wait for ever".
// Fractions are cut off, so 0.7 ms left gives 0.
int millisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The lead byte tells the length and each following byte carries six bits. U+00E9 gives 0xC0 | 3
// and 0x80 | 0x29, the bytes C3 A9; U+2500 takes the three-byte branch and gives E2 94 80.
void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Gives the palette index, -1 for the terminal's default colour and -2 for a direct RGB colour.
// The default test must come first: libvterm marks a default colour with an extra flag on a value
// that is itself indexed or RGB.
int colourIndex(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return -2;
}

// The first word of a wrapper command, found in PATH unless it names a file already.
std::string findInPath(const std::string& name) {
    // execve() does no PATH search, so it is done here, with the test run's own PATH and not the
    // fixed one the program gets.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH element means the current directory: "/usr/bin::/opt" tries "./name"
        // second.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

// The environment the program gets: a clean one, with the sanitizers' settings passed through so that a
// sanitizer build reports the way the test run asks. A library preloaded into the program (libfaketime,
// directly or through the faketime wrapper) stands before the ASan runtime, which ASan must be told to
// accept.
std::vector<std::string> cleanEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                    "PATH=/usr/local/bin:/usr/bin:/bin"};
    const char* asan = std::getenv("ASAN_OPTIONS");
    // With ASAN_OPTIONS=detect_leaks=1 in the test run this gives
    // "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"; with it unset or empty, only the
    // last setting.
    env.push_back(std::string("ASAN_OPTIONS=") +
                  (asan != nullptr && *asan != 0 ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    // An entry "NAME=value" replaces the variable and a bare "NAME" removes it. Entries are taken
    // in order, so the last one for a name wins.
    for (const std::string& entry : extra) {
        const bool unset = entry.find('=') == std::string::npos;
        // The "=" is part of the compared prefix, so that "LANG" does not also remove
        // "LANGUAGE=...".
        const std::string name = unset ? entry + "=" : entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        if (!unset) env.push_back(entry);
    }
    return env;
}

// The result points into the given strings and ends with the null that execve() needs. The strings
// must outlive it and must not be changed meanwhile. Callers build these arrays before fork(), so
// the child has nothing to allocate.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// In the child, between fork and exec: default signal handling, nothing blocked, no inherited fds,
// and no core files from the signals the tests send.
void resetChildProcess() {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // An ignored signal stays ignored across exec, and so does the blocked mask set below; without
    // the reset the program would inherit the test runner's choices. The calls for SIGKILL and
    // SIGSTOP fail harmlessly.
    for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // This also closes the job and report pipes, so anything that needs them must be done before
    // this function is called.
    closefrom(3);
}

[[noreturn]] void execOrDie(char* const* argv, char* const* envp) {
    execve(argv[0], argv, envp);
    const char message[] = "e2e: exec failed\n";
    [[maybe_unused]] const auto n = write(STDERR_FILENO, message, sizeof message - 1);
    // _exit() and not exit(): the child holds a copy of the test process, whose exit handlers and
    // unflushed stdio buffers must not run twice. 127 is the shell's status for a command that
    // could not be run.
    _exit(127);
}

// In the child, as the session's leader: what a shell does for a job. Starts the program in a
// process group of its own, gives it the terminal, reports its pid on `reportFd`, and ends the way
// the program ends.
[[noreturn]] void runAsJob(int reportFd, char* const* argv, char* const* envp) {
    // This pipe holds the job back until it is in the foreground. If it started earlier, its first
    // terminal read could stop it with SIGTTIN.
    int go[2];
    if (pipe(go) != 0) _exit(126);
    const pid_t job = fork();
    if (job < 0) _exit(126);
    if (job == 0) {
        setpgid(0, 0);
        // With its own copy of the write end closed, the job sees end of file instead of waiting
        // for ever if the leader dies first.
        close(go[1]);
        char byte = 0;
        [[maybe_unused]] const auto n = read(go[0], &byte, 1);  // until the job has the terminal
        resetChildProcess();
        execOrDie(argv, envp);
    }
    // Done in both parent and child, because either may run first and the group must exist before
    // tcsetpgrp().
    setpgid(job, job);
    // tcsetpgrp() from a background group raises SIGTTOU, which would stop the leader. The job is
    // already forked and does not inherit this setting.
    std::signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, job);
    // Reported only after the terminal has been handed over, so once the constructor knows the
    // pid, signals to that process group reach the job.
    [[maybe_unused]] auto n = write(reportFd, &job, sizeof job);
    close(reportFd);
    n = write(go[1], "x", 1);
    for (;;) {
        int status = 0;
        // Without WUNTRACED this returns only when the job ends, so a job that is merely stopped
        // keeps the leader waiting here.
        if (waitpid(job, &status, 0) < 0) {
            if (errno == EINTR) continue;
            _exit(127);
        }
        if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) {
            // The leader dies of the same signal, so that the wait status the test sees is the
            // job's own. The _exit() below is for signals that do not kill by default.
            std::signal(WTERMSIG(status), SIG_DFL);
            raise(WTERMSIG(status));
            _exit(128 + WTERMSIG(status));
        }
    }
}

}  // namespace

// libvterm calls these from inside vterm_input_write() and the reset, with the session as the user
// pointer. Returning 1 tells it that the event was handled.
struct VTermCallbacks {
    static int settermprop(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<PtySession*>(user);
        switch (prop) {
            case VTERM_PROP_CURSORVISIBLE: self->cursorVisible_ = value->boolean != 0; break;
            case VTERM_PROP_ALTSCREEN: self->altScreen_ = value->boolean != 0; break;
            // The cast takes libvterm's shape number as it is, so the values of CursorShape must
            // match the library's.
            case VTERM_PROP_CURSORSHAPE: self->cursorShape_ = static_cast<CursorShape>(value->number); break;
            case VTERM_PROP_CURSORBLINK: self->cursorBlink_ = value->boolean != 0; break;
            default: break;
        }
        return 1;
    }
    static int bell(void* user) {
        ++static_cast<PtySession*>(user)->bells_;
        return 1;
    }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = &VTermCallbacks::settermprop,
    .bell = &VTermCallbacks::bell,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};
}  // namespace

PtySession::PtySession(LaunchOptions options)
    : rows_(options.rows), cols_(options.cols), readBack_(options.readBack) {
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Attached before the reset, so that the properties the reset reports already reach this
    // object.
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
    // libvterm keeps no second buffer unless asked; without this the program could not switch to
    // the alternate screen.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(cols_);
    // The size is set on the pty before the fork, so the program finds it right from its first
    // query.
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return;
    }
    // Taken before the program can change anything, as the baseline for later comparison.
    // localModes can only add flags to it, not clear them.
    tcgetattr(slave_, &modesAtStart_);
    if (options.localModes != 0) {
        modesAtStart_.c_lflag |= options.localModes;
        tcsetattr(slave_, TCSANOW, &modesAtStart_);
    }

    std::vector<std::string> argv;
    // The wrapper's words come first and the program becomes its argument: {"nice", "-n", "5"} may
    // run as /usr/bin/nice -n 5 binary args.
    if (!options.wrapper.empty()) {
        argv = options.wrapper;
        argv[0] = findInPath(argv[0]);
    }
    argv.push_back(options.binary);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env = cleanEnvironment(options.env);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(env);

    int report[2] = {-1, -1};
    if (options.asJob && pipe(report) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    pid_ = fork();
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    if (pid_ == 0) {
        // Makes the child leader of a new session and process group, so pid_ is also a group id.
        // sendSignal() and noProcessLeft() rely on that.
        setsid();
        if (login_tty(slave_) != 0) _exit(126);
        if (options.asJob) {
            close(report[0]);
            // The leader of a job never execs, so it needs its own reset: with SIGCHLD inherited
            // as ignored, its waitpid() would fail. The core limit matters because it may raise
            // the job's fatal signal on itself.
            for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            runAsJob(report[1], argvPointers.data(), envPointers.data());
        }
        resetChildProcess();
        execOrDie(argvPointers.data(), envPointers.data());
    }
    programPid_ = pid_;
    if (options.asJob) {
        // Closed before the read, so that a child that dies early gives end of file here and not a
        // hang.
        close(report[1]);
        pid_t job = -1;
        if (read(report[0], &job, sizeof job) != static_cast<ssize_t>(sizeof job))
            ADD_FAILURE() << "the job's pid did not come";
        close(report[0]);
        programPid_ = job;
    }
    // readAvailable() and sendKeys() both need a master that does not block. The slave gets only
    // FD_CLOEXEC, which belongs to the descriptor; O_NONBLOCK would be shared with the program.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtySession::~PtySession() {
    // A pid that has been reaped may already belong to another process, so signals go out only
    // while no status is stored.
    if (pid_ > 0 && !status_) {
        // The job is the leader's child, not ours, so killing pid_ alone would not reliably end
        // it.
        if (programPid_ != pid_ && programPid_ > 0) kill(programPid_, SIGKILL);
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    vterm_free(vt_);
}

// Stores the wait status the first time the child is found ended. A child can be waited for only
// once, so later calls answer from status_. False means still running, never started, or a failed
// wait.
bool PtySession::reap(bool block) {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) return false;
    status_ = status;
    return true;
}

bool PtySession::running() {
    // Reading first keeps a program that prints a lot from blocking on a full terminal while a
    // test merely polls this.
    readAvailable();
    return pid_ > 0 && !reap(false);
}

void PtySession::readAvailable() {
    if (master_ < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            // With readBack_ off the emulator gets nothing and the screen stays as after the
            // reset, while output_ still collects every byte read.
            if (readBack_) vterm_input_write(vt_, buffer, static_cast<size_t>(n));
            output_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EAGAIN: all read; EIO: no one on the slave side
    }
    vterm_screen_flush_damage(screen_);
}

// Waits once and returns as soon as output arrives, so it may take far less than the timeout;
// callers loop and keep their own deadline.
void PtySession::pump(std::chrono::milliseconds timeout) {
    pollfd fd{master_, POLLIN, 0};  // after hangUp() only the time passes
    const int ready = poll(&fd, 1, static_cast<int>(timeout.count()));
    if (ready > 0) readAvailable();
}

void PtySession::sendKeys(std::string_view bytes) {
    if (master_ < 0 && !bytes.empty()) ADD_FAILURE() << "keys sent after the terminal was closed";
    // One deadline covers the whole call, however many partial writes it takes.
    const auto deadline = Clock::now() + kTimeout;
    while (!bytes.empty() && master_ >= 0) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ADD_FAILURE() << "writing keys: " << std::strerror(errno);
            return;
        } else if (Clock::now() >= deadline) {
            ADD_FAILURE() << "the program takes no more keys\n" << dump();
            return;
        } else {
            pump(10ms);  // the program may be waiting for its output to be read
        }
    }
}

::testing::AssertionResult PtySession::waitForKeysRead(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int unread = 0;
        if (slave_ < 0 || ioctl(slave_, FIONREAD, &unread) != 0)
            return ::testing::AssertionFailure() << "cannot see the terminal's input queue";
        // Tested before the exit check, so a program that reads its last key and ends at once
        // counts as success.
        if (unread == 0) return ::testing::AssertionSuccess();
        if (pid_ > 0 && reap(false))
            return ::testing::AssertionFailure()
                   << "the program ended with " << unread << " key bytes unread\n"
                   << dump();
        if (Clock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << unread << " key bytes still unread after " << timeout.count() << " ms\n"
                   << dump();
        pump(5ms);
    }
}

namespace {

// The wait in poll() or ppoll() that the main thread of `pid` sleeps in now, read from its /proc
// entry (the call's arguments, then the descriptors from its memory); nullopt while it runs or
// sleeps in another call.
std::optional<PtySession::PollWait> pollWaitOf(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto syscallLine = [&] {
        std::ifstream in(proc + "/syscall");
        std::string line;
        std::getline(in, line);
        return line;
    };
    const std::string line = syscallLine();
    std::istringstream words(line);
    long number = -1;
    std::string arg[3];
    if (!(words >> number >> arg[0] >> arg[1] >> arg[2])) return std::nullopt;  // "running"
#ifdef SYS_poll
    const bool isPoll = number == SYS_poll;
#else
    const bool isPoll = false;
#endif
    if (!isPoll && number != SYS_ppoll) return std::nullopt;
    const auto value = [](const std::string& hex) { return std::stoull(hex, nullptr, 16); };
    const std::size_t count = value(arg[1]);
    if (count == 0 || count > 64) return std::nullopt;
    std::vector<pollfd> fds(count);
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return std::nullopt;
    const auto readAt = [mem](void* into, std::size_t size, unsigned long long at) {
        return ::pread(mem, into, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
    };
    PtySession::PollWait wait;
    bool read = readAt(fds.data(), count * sizeof(pollfd), value(arg[0]));
    if (isPoll) {
        wait.timeoutMs = static_cast<int>(static_cast<std::uint32_t>(value(arg[2])));
    } else if (value(arg[2]) != 0) {
        timespec limit{};
        read = read && readAt(&limit, sizeof limit, value(arg[2]));
        wait.timeoutMs = static_cast<int>(limit.tv_sec * 1000 + limit.tv_nsec / 1000000);
    }
    ::close(mem);
    // The same call still: the thread has not left that wait while its memory was read.
    if (!read || syscallLine() != line) return std::nullopt;
    for (const pollfd& fd : fds) {
        char file[512];
        const std::string link = proc + "/fd/" + std::to_string(fd.fd);
        const ssize_t n = fd.fd >= 0 ? ::readlink(link.c_str(), file, sizeof file) : -1;
        wait.fds.push_back({fd.fd, fd.events, n > 0 ? std::string(file, static_cast<std::size_t>(n)) : ""});
    }
    return wait;
}

}  // namespace

::testing::AssertionResult PtySession::waitForPoll(const std::function<bool(const PollWait&)>& holds,
                                                   std::string_view what, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        readAvailable();
        if (const auto wait = pollWaitOf(programPid_); wait && holds(*wait))
            return ::testing::AssertionSuccess();
        if (pid_ > 0 && reap(false))
            return ::testing::AssertionFailure() << "the program ended before it waited for " << what << "\n"
                                                 << dump();
        if (Clock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << "the program did not wait for " << what << " within " << timeout.count() << " ms\n"
                   << dump();
        pump(5ms);
    }
}

::testing::AssertionResult PtySession::waitForKeyWait(std::chrono::milliseconds timeout) {
    return waitForPoll(
        [](const PollWait& wait) {
            return wait.timeoutMs < 0 && std::any_of(wait.fds.begin(), wait.fds.end(), [](const auto& fd) {
                       return fd.fd == STDIN_FILENO && (fd.events & POLLIN) != 0;
                   });
        },
        "a key", timeout);
}

::testing::AssertionResult PtySession::waitFor(const std::function<bool()>& holds, std::string_view what,
                                               std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The condition is tested before the deadline, so even a zero timeout gets one test on
        // fresh output.
        readAvailable();
        if (holds()) return ::testing::AssertionSuccess();
        if (pid_ > 0 && reap(false)) {
            // The program may have written between the read above and its end, so the condition
            // gets a second chance on those last bytes.
            readAvailable();
            if (holds()) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << "the program ended (wait status " << *status_ << ") before " << what << "\n"
                   << dump();
        }
        if (Clock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << "timed out after " << timeout.count() << " ms waiting for " << what << "\n"
                   << dump();
        // Capped at 50 ms so that a program that ends without printing is noticed soon; with 20 ms
        // left it waits at most 20.
        pump(std::min(50ms, std::chrono::milliseconds(millisLeft(deadline))));
    }
}

::testing::AssertionResult PtySession::waitForRows(int first, const std::vector<std::string>& rows,
                                                   std::chrono::milliseconds timeout) {
    std::string what = "rows " + std::to_string(first) + " to " +
                       std::to_string(first + static_cast<int>(rows.size()) - 1) + ":";
    for (const std::string& row : rows) what += "\n  |" + row + "|";
    // Rows are compared without their trailing spaces, so an expected row that ends in a space can
    // never match. With first = 3 and two rows, rows 3 and 4 are read.
    return waitFor([&] { return rowsText(first, first + static_cast<int>(rows.size()) - 1) == rows; }, what,
                   timeout);
}

::testing::AssertionResult PtySession::waitForRows(const std::map<int, std::string>& rows,
                                                   std::chrono::milliseconds timeout) {
    std::string what = "these rows:";
    for (const auto& [row, text] : rows) what += "\n  " + std::to_string(row) + " |" + text + "|";
    return waitFor(
        [&] {
            // Only the listed rows count; what stands on the others is ignored.
            return std::all_of(rows.begin(), rows.end(),
                               [&](const auto& r) { return rowText(r.first) == r.second; });
        },
        what, timeout);
}

::testing::AssertionResult PtySession::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
    // screenText() joins full rows without a separator, so text that runs over the right edge into
    // the next row is found too. Text broken earlier is not, because the padding lies between;
    // waitForWords() handles that.
    return waitFor([&] { return screenText().find(text) != std::string::npos; },
                   "\"" + std::string(text) + "\" on the screen", timeout);
}

::testing::AssertionResult PtySession::waitForWords(std::string_view text,
                                                    std::chrono::milliseconds timeout) {
    // Drops leading spaces and shrinks each run of spaces to one. A trailing space is kept.
    auto words = [](std::string_view t) {
        std::string out;
        for (const char c : t)
            if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
        return out;
    };
    const std::string wanted = words(text);
    return waitFor(
        [&] {
            std::string screen;
            // The added space keeps the last word of a full row apart from the next row's first:
            // rows "Save your" and "file now" read as "Save your file now ". A word split across
            // two rows is not found.
            for (int row = 1; row <= rows_; ++row) screen += rowText(row) + " ";
            return words(screen).find(wanted) != std::string::npos;
        },
        "the words \"" + std::string(text) + "\" on the screen", timeout);
}

// The length counts columns, not characters: a wide character in columns 1 and 2 and an "a" in
// column 3 give two characters for length 3. Columns past the right edge are left out.
std::string PtySession::textAt(int row, int col, int length) const {
    std::string text;
    for (int c = col; c < col + length && c <= cols_; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, c - 1}, &cell);
        if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;  // right half of a wide character
        // A cell never written to holds 0 and reads as a space, so it can't be told from a printed
        // space.
        if (cell.chars[0] == 0) {
            text += ' ';
            continue;
        }
        // A cell can hold a base character with combining marks. The list ends at a 0, or at the
        // array's end when full.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
            appendUtf8(text, cell.chars[i]);
    }
    return text;
}

std::string PtySession::fullRow(int row) const {
    return textAt(row, 1, cols_);
}

std::string PtySession::rowText(int row) const {
    std::string text = fullRow(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::vector<std::string> PtySession::rowsText(int first, int last) const {
    std::vector<std::string> result;
    for (int row = first; row <= last; ++row) result.push_back(rowText(row));
    return result;
}

std::string PtySession::screenText() const {
    std::string text;
    for (int row = 1; row <= rows_; ++row) text += fullRow(row);
    return text;
}

CellInfo PtySession::cell(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    CellInfo info;
    // For the right half of a wide character the text is empty.
    info.text = textAt(row, col, 1);
    info.fg = colourIndex(cell.fg, true);
    info.bg = colourIndex(cell.bg, false);
    info.bold = cell.attrs.bold != 0;
    info.blink = cell.attrs.blink != 0;
    info.reverse = cell.attrs.reverse != 0;
    info.underline = cell.attrs.underline != 0;
    return info;
}

bool PtySession::doubleWidthRow(int row) const {
    return vterm_state_get_lineinfo(vterm_obtain_state(vt_), row - 1)->doublewidth != 0;
}

int PtySession::cursorRow() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

int PtySession::cursorCol() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

std::string PtySession::dump() const {
    std::ostringstream out;
    out << "screen " << cols_ << "x" << rows_ << ", cursor at row " << cursorRow() << " column "
        << cursorCol() << (cursorVisible_ ? " (visible)" : " (hidden)") << ", "
        << (altScreen_ ? "alternate" : "normal") << " screen, " << bells_ << " bell(s):\n";
    for (int row = 1; row <= rows_; ++row) {
        out << (row < 10 ? " " : "") << row << " |" << rowText(row) << "\n";
    }
    return out.str();
}

void PtySession::resize(int rows, int cols) {
    // The emulator changes size before the kernel is told, since the ioctl sends SIGWINCH and the
    // program's redraw must be read in the new size.
    readAvailable();  // what was drawn for the old size is read in the old size
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
}

// Changes only what the kernel tells the program; the emulator, rows_ and cols_ keep the old size.
void PtySession::reportSize(int rows, int cols) {
    readAvailable();
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
}

// Like reportSize(), but leaves waiting output in the pty, so a terminal filled by
// fillOutputUnread() stays full.
void PtySession::reportSizeUnread(int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
}

void PtySession::fillOutputUnread() {
    // The program's side shares this open file: non-blocking for these writes only.
    const int flags = fcntl(slave_, F_GETFL);
    fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    // The kernel moves what it holds between its buffers a moment after a write: full is when no
    // room has come back for a while (bounded, like every wait here).
    const auto deadline = Clock::now() + kTimeout;
    while (Clock::now() < deadline) {
        while (write(slave_, " ", 1) > 0) {
        }
        pollfd fd{slave_, POLLOUT, 0};
        if (poll(&fd, 1, 100) <= 0) break;
    }
    fcntl(slave_, F_SETFL, flags);
}

// Quiet means no new bytes, so a redraw that leaves the screen unchanged still restarts the count.
// The count begins at the call: quiet = 100 ms with timeout = 50 ms returns false.
bool PtySession::waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto lastOutput = Clock::now();
    std::size_t seen = output_.size();
    while (Clock::now() < deadline) {
        pump(std::min(quiet, std::chrono::milliseconds(millisLeft(deadline))));
        if (output_.size() != seen) {
            seen = output_.size();
            lastOutput = Clock::now();
        } else if (Clock::now() - lastOutput >= quiet) {
            return true;
        }
    }
    return false;
}

void PtySession::setModes(const termios& modes) {
    if (tcsetattr(slave_, TCSANOW, &modes) != 0) ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
}

// Written to the slave, the bytes pass through the terminal's output processing and come back as
// if the program had printed them.
void PtySession::writeAsProgramSide(std::string_view bytes) {
    if (write(slave_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "writing to the terminal: " << std::strerror(errno);
    pump(10ms);
}

namespace {
// Whether the process is stopped: in "pid (name) state ...", the state follows the name's closing
// parenthesis.
bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}
}  // namespace

bool PtySession::waitStopped(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        readAvailable();
        if (stopped(programPid_)) {
            readAvailable();  // all it wrote before it stopped
            return true;
        }
        if (Clock::now() >= deadline) return false;
        pump(5ms);
    }
}

bool PtySession::waitStoppedUnread(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!stopped(programPid_)) {
        if (Clock::now() >= deadline) return false;
        poll(nullptr, 0, 5);
    }
    return true;
}

bool PtySession::noProcessLeft() const {
    // Signal 0 only checks for existence, and a negative pid addresses a group. Only ESRCH counts
    // as gone; a refused permission means something is still there.
    auto groupGone = [](pid_t group) { return kill(-group, 0) != 0 && errno == ESRCH; };
    return pid_ > 0 && groupGone(pid_) && groupGone(programPid_);
}

void PtySession::sendSignal(int sig) {
    // Goes to the whole group, so a wrapper and a program that share it both get the signal.
    // Nothing is sent once the status is stored, since the id may be in use again.
    if (programPid_ > 0 && !status_) kill(-programPid_, sig);
}

// Closing the last master descriptor makes the kernel hang up the terminal, which sends SIGHUP to
// the session leader. Output is read first, because it is lost afterwards; the -1 values keep
// later calls and the destructor off the closed descriptors.
void PtySession::hangUp() {
    readAvailable();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = -1;
    master_ = -1;
}

std::optional<int> PtySession::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Keeps reading while it waits, since a program blocked on a full terminal would never end.
    // The result is the raw wait status, to be taken apart with WIFEXITED and its kin, or nothing
    // on timeout.
    while (!reap(false)) {
        if (pid_ <= 0 || Clock::now() >= deadline) return std::nullopt;
        pump(std::min(10ms, std::chrono::milliseconds(millisLeft(deadline))));
    }
    // A program run through a wrapper outlives the wrapper by a moment.
    while (!noProcessLeft() && Clock::now() < deadline)
        pump(std::min(5ms, std::chrono::milliseconds(millisLeft(deadline))));
    // The program's last bytes can still be on their way through the pty after it has ended: read
    // until the terminal has been quiet for a moment.
    const auto latest = Clock::now() + std::chrono::seconds(1);
    // Ends after 50 ms without output, and after one second in any case.
    while (master_ >= 0 && Clock::now() < latest) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0 || (fd.revents & POLLIN) == 0) break;
        readAvailable();
    }
    return status_;
}

std::optional<int> PtySession::waitExitUnread(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!reap(false)) {
        if (pid_ <= 0 || Clock::now() >= deadline) return std::nullopt;
        // With no descriptors poll() is only a sleep. Output stays in the pty, where
        // unreadOutput() can count it, but a program that needs room to write will run into the
        // timeout.
        poll(nullptr, 0, std::min(5, millisLeft(deadline)));
    }
    return status_;
}

int PtySession::unreadOutput() const {
    int unread = 0;
    if (master_ < 0 || ioctl(master_, FIONREAD, &unread) != 0) return 0;
    return unread;
}

termios PtySession::currentModes() const {
    termios modes{};
    // Works after the program has ended too, because this process holds the slave open until
    // hangUp() or destruction.
    tcgetattr(slave_, &modes);
    return modes;
}

::testing::AssertionResult sameModes(const termios& expected, const termios& actual) {
    std::ostringstream diff;
    // Flags are reported in octal, and only where they differ. Line speeds are not compared.
    auto flags = [&](const char* name, tcflag_t e, tcflag_t a) {
        if (e != a) diff << " " << name << " 0" << std::oct << e << " became 0" << a << std::dec << ";";
    };
    flags("c_iflag", expected.c_iflag, actual.c_iflag);
    flags("c_oflag", expected.c_oflag, actual.c_oflag);
    flags("c_cflag", expected.c_cflag, actual.c_cflag);
    flags("c_lflag", expected.c_lflag, actual.c_lflag);
    for (int i = 0; i < NCCS; ++i)
        if (expected.c_cc[i] != actual.c_cc[i])
            diff << " c_cc[" << i << "] " << int{expected.c_cc[i]} << " became " << int{actual.c_cc[i]}
                 << ";";
    if (diff.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "terminal modes differ:" << diff.str();
}

PipedRun runWithoutTerminal(const std::string& stdinPath, std::chrono::milliseconds timeout) {
    PipedRun run;
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    std::vector<std::string> argv = {calloraBinary()};
    std::vector<std::string> env = cleanEnvironment({});
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(stdinPath.c_str(), O_RDONLY);
        if (in < 0) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        setsid();  // no controlling terminal
        resetChildProcess();
        execOrDie(argvPointers.data(), envPointers.data());
    }
    // As long as this process held a write end, the reads below would never see end of file.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(out[0]);
        close(err[0]);
        return run;
    }
    const auto deadline = Clock::now() + timeout;
    // Both pipes are watched together: reading one to its end first could leave the program
    // blocked on the other, full one.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int openPipes = 2;
    while (openPipes > 0 && millisLeft(deadline) > 0) {
        // A timeout or an interrupted call just goes back to the loop's own deadline test.
        if (poll(fds, 2, millisLeft(deadline)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[1024];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll() skips negative descriptors, so a finished pipe stays out of the later
                // rounds and out of the final close.
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    // A pipe still open here means the deadline passed. The kill keeps the waitpid() below from
    // blocking on that program.
    if (openPipes > 0) {
        ADD_FAILURE() << "the program did not end within " << timeout.count() << " ms";
        kill(pid, SIGKILL);
    }
    waitpid(pid, &run.status, 0);
    return run;
}

// Must be called before the session is constructed, which takes its options by value. An earlier
// LD_PRELOAD or FAKETIME entry is replaced, since cleanEnvironment() keeps the last one.
void stopClockAt(LaunchOptions& options, const std::string& when) {
    options.env.push_back(std::string("LD_PRELOAD=") + CALLORA_LIBFAKETIME);
    options.env.push_back("FAKETIME=" + when);
}

}  // namespace e2e
