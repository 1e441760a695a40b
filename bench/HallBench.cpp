// callora-hall measured beside the caller run directly, in the same run:
//   - key to screen: menu key "1" from the write into the pty master until the whole update (the
//     ordinal of the next pick, the cursor parked) has been read back through libvterm, taken in
//     turns through callora-hall, with the caller alone and through a bare relay (the floor);
//   - a call to every viewer: from the key to the moment the state with the new call has arrived
//     on each of 200 event streams, the last of them; beside it, in turns, the caller in tmux with
//     200 read-only clients attached, from the key typed into tmux's one writing client to the
//     call shown on the last of the 200 (each a pseudo-terminal read back through libvterm);
//   - the game's own thread: its CPU time per call with 200 viewers and with one;
//   - idle: CPU time and wake-ups of every thread of callora-hall while the game waits for a key,
//     with a viewer connected.
// Its own program: build-bench/bench/callora_hall_bench [--keys N] [--idle-seconds S]
#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CalloraScreens.h"
#include "HallTesting.h"
#include "Measures.h"

namespace {

using Clock = std::chrono::steady_clock;
using hall_test::EventStream;
using hall_test::Hall;
using hall_test::PtySession;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Every thread's time on a CPU (schedstat, ns) and voluntary switches, summed.
struct Usage {
    double cpuSeconds = 0;
    long wakeUps = 0;
};
Usage usageOf(pid_t pid) {
    Usage usage;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return usage;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::ifstream schedstat(task + "/schedstat");
        double ns = 0;
        schedstat >> ns;
        usage.cpuSeconds += ns / 1e9;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) usage.wakeUps += std::stol(line.substr(24));
    }
    closedir(dir);
    return usage;
}

std::string ordinalField(int next) {
    return next < 10 ? " " + std::to_string(next) : std::to_string(next);
}

// One call: the key, and the wait for the whole update. The milliseconds it took.
double timedCall(PtySession& s, int next) {
    const std::string field = ordinalField(next);
    const auto start = Clock::now();
    s.sendKeys("1");
    if (!s.waitFor([&] { return s.textAt(9, 36, 2) == field && s.cursorRow() == 16 && s.cursorCol() == 35; },
                   "the call"))
        return -1;
    return millisSince(start);
}

void newGame(PtySession& s) {
    s.sendKeys("e");
    (void)s.waitForText("PLAY ANOTHER GAME");
    s.sendKeys("y");
    (void)s.waitFor([&] { return s.textAt(9, 29, 9) == "NUMBER  1" && s.cursorRow() == 16; },
                    "a fresh board");
}

int fail(int line) {
    std::fprintf(stderr, "callora_hall_bench: a step failed (line %d)\n", line);
    return 1;
}

// Waits on every one of `readers` (each with fd()) until `arrived(reader, i)` holds for all of them,
// reading each with `read(reader)` as it has something; the milliseconds from `start` to the moment
// the last one did, or -1 after five seconds.
template <typename Reader, typename Read, typename Arrived>
double untilAllArrived(std::vector<std::unique_ptr<Reader>>& readers, Read read, Arrived arrived,
                       Clock::time_point start) {
    std::vector<bool> done(readers.size(), false);
    std::size_t waiting = readers.size();
    double last = 0;
    while (waiting > 0) {
        std::vector<pollfd> fds;
        for (std::size_t i = 0; i < readers.size(); ++i)
            if (!done[i]) fds.push_back({readers[i]->fd(), POLLIN, 0});
        poll(fds.data(), fds.size(), 100);
        for (std::size_t i = 0; i < readers.size(); ++i) {
            if (done[i]) continue;
            read(*readers[i]);
            if (arrived(*readers[i], i)) {
                done[i] = true;
                --waiting;
                last = millisSince(start);
            }
        }
        if (millisSince(start) > 5000) return -1;
    }
    return last;
}

// A terminal of 80x25 with a program in it, read back through libvterm; what the terminal answers
// (to a query of the program's) goes back to it.
class Screen {
   public:
    explicit Screen(const std::vector<std::string>& argv) {
        winsize size{25, 80, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            bench::execArgv(argv);
        }
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        vterm_output_set_callback(
            vt_,
            [](const char* bytes, std::size_t length, void* self) {
                (void)!::write(static_cast<Screen*>(self)->master_, bytes, length);
            },
            this);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~Screen() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        vterm_free(vt_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    int fd() const { return master_; }
    // Everything the terminal has to read now.
    void read() {
        char bytes[16384];
        for (;;) {
            pollfd in{master_, POLLIN, 0};
            if (poll(&in, 1, 0) <= 0) return;
            const ssize_t n = ::read(master_, bytes, sizeof bytes);
            if (n <= 0) return;
            vterm_input_write(vt_, bytes, static_cast<std::size_t>(n));
        }
    }
    // The characters from row `row`, column `col` (1-based), `length` cells.
    std::string textAt(int row, int col, int length) const {
        std::string text;
        for (int c = col; c < col + length; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, {row - 1, c - 1}, &cell);
            text += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
        }
        return text;
    }

   private:
    pid_t pid_ = -1;
    int master_ = -1;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

// The caller in a tmux session of its own (a socket of its own, no configuration, no status line),
// with one client that types (a PtySession) and `viewers` read-only clients.
class TmuxPeer {
   public:
    TmuxPeer(const std::string& socket, int viewers) : socket_(socket) {
        const std::string start = "tmux -S '" + socket_ +
                                  "' -f /dev/null new-session -d -s caller -x 80 -y 25 '" +
                                  std::string(CALLORA_BINARY) + "' \\; set -g status off";
        ok_ = std::system(start.c_str()) == 0;
        hall_test::LaunchOptions typing;
        typing.binary = "/usr/bin/tmux";
        typing.args = {"-S", socket_, "attach", "-t", "caller"};
        typist_ = std::make_unique<PtySession>(typing);
        for (int i = 0; i < viewers; ++i)
            viewers_.push_back(std::make_unique<Screen>(
                std::vector<std::string>{"tmux", "-S", socket_, "attach", "-r", "-t", "caller"}));
    }
    ~TmuxPeer() {
        viewers_.clear();
        typist_.reset();
        const std::string kill = "tmux -S '" + socket_ + "' kill-server 2>/dev/null";
        (void)!std::system(kill.c_str());
        std::remove(socket_.c_str());
    }
    TmuxPeer(const TmuxPeer&) = delete;
    TmuxPeer& operator=(const TmuxPeer&) = delete;

    bool ok() const { return ok_; }
    PtySession& typist() { return *typist_; }
    // Reads every viewer until `shows` holds for all of them; the milliseconds from `start` to the
    // moment the last one did, or -1 after five seconds.
    template <typename Shows>
    double untilAllShow(Shows shows, Clock::time_point start) {
        return untilAllArrived(
            viewers_, [](Screen& v) { v.read(); }, [&](const Screen& v, std::size_t) { return shows(v); },
            start);
    }

   private:
    std::string socket_;
    bool ok_ = false;
    std::unique_ptr<PtySession> typist_;
    std::vector<std::unique_ptr<Screen>> viewers_;
};

// The game's own thread (the process's first): its time on a CPU so far, in seconds.
double gameThreadSeconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    schedstat >> ns;
    return ns / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    int keys = 600;
    int idleSeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--keys") == 0) keys = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::atoi(argv[i + 1]);
    }

    // Key to screen, in turns: ten keys through callora-hall, ten with the caller alone, ten through
    // the bare relay (the floor: a second pseudo-terminal and nothing else).
    std::vector<double> direct;
    std::vector<double> through;
    std::vector<double> bare;
    {
        Hall hall;
        PtySession alone(hall_test::callerAtNoon());
        hall_test::LaunchOptions relayed;
        relayed.env = {"TZ=UTC"};
        relayed.binary = CALLORA_BENCH_BARE_RELAY;
        relayed.args = {"/usr/bin/env", std::string("LD_PRELOAD=") + CALLORA_LIBFAKETIME,
                        "FAKETIME=2026-01-01 12:00:00", CALLORA_BINARY};
        PtySession floor(relayed);
        PtySession* sessions[] = {&alone, &hall.terminal(), &floor};
        std::vector<double>* samples[] = {&direct, &through, &bare};
        int next[] = {2, 2, 2};
        for (PtySession* s : sessions)
            if (!e2e::answerToBoard(*s)) return fail(__LINE__);
        while (static_cast<int>(direct.size()) < keys) {
            for (int which = 0; which < 3; ++which) {
                for (int k = 0; k < 10; ++k) {
                    if (next[which] == 76) {
                        newGame(*sessions[which]);
                        next[which] = 2;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // asleep in its key wait
                    const double ms = timedCall(*sessions[which], next[which]++);
                    if (ms < 0) return fail(__LINE__);
                    samples[which]->push_back(ms);
                }
            }
        }
    }

    // A call to 200 viewers, and beside it, in turns, a call to 200 read-only tmux clients; then
    // the game's thread per call with 200 viewers and with one.
    std::vector<double> toAll;
    std::vector<double> toTmux;
    std::vector<double> gameWith200;
    std::vector<double> gameWith1;
    {
        Hall hall;
        if (!e2e::answerToBoard(hall.terminal())) return fail(__LINE__);
        std::vector<std::unique_ptr<EventStream>> viewers;
        viewers.reserve(200);
        // At most 16 connections come from one address: the viewers come from 127.0.0.2 on, 10 from
        // each, as the people of a hall come from machines of their own.
        for (int i = 0; i < 200; ++i)
            viewers.push_back(
                std::make_unique<EventStream>(hall.port(), 0, "127.0.0." + std::to_string(2 + i / 10)));
        for (auto& v : viewers)
            if (!v->waitForState([](const std::string&) { return true; })) return fail(__LINE__);
        char socketName[] = "/tmp/callora-hall-bench-tmux-XXXXXX";
        const int made = mkstemp(socketName);
        if (made < 0) return fail(__LINE__);
        close(made);
        std::remove(socketName);
        TmuxPeer tmux(socketName, 200);
        if (!tmux.ok() || !e2e::answerToBoard(tmux.typist())) return fail(__LINE__);
        const auto freshBoard = [](const Screen& v) { return v.textAt(9, 29, 9) == "NUMBER  1"; };
        if (tmux.untilAllShow(freshBoard, Clock::now()) < 0) return fail(__LINE__);

        // One call to the 200 viewers of callora-hall: the milliseconds to the last of them.
        int next = 2;
        const auto hallCall = [&]() -> double {
            if (next == 76) {
                newGame(hall.terminal());
                for (auto& v : viewers)
                    if (!v->waitForState(
                            [](const std::string& j) { return j.find("\"calls\":[]") != std::string::npos; }))
                        return -1;
                next = 2;
            }
            std::vector<std::size_t> seen;
            seen.reserve(viewers.size());
            for (auto& v : viewers) seen.push_back(v->states().size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // asleep in its key wait
            const auto start = Clock::now();
            hall.terminal().sendKeys("1");
            // Every stream until each has a new state with one call more.
            const double last = untilAllArrived(
                viewers, [](EventStream& v) { v.poll(); },
                [&](const EventStream& v, std::size_t at) { return v.states().size() > seen[at]; }, start);
            if (last < 0) return -1;
            ++next;
            (void)hall.terminal().waitForQuiet(std::chrono::milliseconds(5));
            return last;
        };
        // One call to the 200 read-only tmux clients.
        int tmuxNext = 2;
        const auto tmuxCall = [&]() -> double {
            PtySession& typist = tmux.typist();
            if (tmuxNext == 76) {
                newGame(typist);
                if (tmux.untilAllShow(freshBoard, Clock::now()) < 0) return -1;
                tmuxNext = 2;
            }
            const std::string field = ordinalField(tmuxNext);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto start = Clock::now();
            typist.sendKeys("1");
            const double last =
                tmux.untilAllShow([&](const Screen& v) { return v.textAt(9, 36, 2) == field; }, start);
            if (!typist.waitFor([&] { return typist.textAt(9, 36, 2) == field; }, "the call in tmux"))
                return -1;
            ++tmuxNext;
            (void)typist.waitForQuiet(std::chrono::milliseconds(5));
            return last;
        };
        for (int round = 0; round < 60; ++round) {
            const bool hallFirst = round % 2 == 0;
            const double a = hallFirst ? hallCall() : tmuxCall();
            const double b = hallFirst ? tmuxCall() : hallCall();
            if (a < 0 || b < 0) return fail(__LINE__);
            toAll.push_back(hallFirst ? a : b);
            toTmux.push_back(hallFirst ? b : a);
        }
        // The game's thread per call: 20 calls with the 200 viewers, then 20 with one.
        const auto gameCost = [&](std::vector<double>& into) {
            for (int k = 0; k < 20; ++k) {
                const double before = gameThreadSeconds(hall.terminal().pid());
                if (hallCall() < 0) return false;
                into.push_back(gameThreadSeconds(hall.terminal().pid()) - before);
            }
            return true;
        };
        if (!gameCost(gameWith200)) return fail(__LINE__);
        viewers.resize(1);
        (void)hall.terminal().waitForQuiet(std::chrono::milliseconds(200));
        if (!gameCost(gameWith1)) return fail(__LINE__);
    }

    // Idle, with a viewer.
    Usage idle{};
    {
        Hall hall;
        if (!e2e::answerToBoard(hall.terminal())) return fail(__LINE__);
        EventStream viewer(hall.port());
        if (!viewer.waitForState([](const std::string&) { return true; })) return fail(__LINE__);
        hall.terminal().waitForQuiet(std::chrono::milliseconds(200));
        const Usage before = usageOf(hall.terminal().pid());
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const Usage after = usageOf(hall.terminal().pid());
        idle.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
        idle.wakeUps = after.wakeUps - before.wakeUps;
    }

    const double extra = median(through) - median(direct);
    std::printf("| measure | figure | target | |\n|---|---|---|---|\n");
    std::printf("| key to screen, menu key \"1\", the caller alone: median (%zu keys) | %.3f ms | | |\n",
                direct.size(), median(direct));
    std::printf("| key to screen, menu key \"1\", through callora-hall: median (%zu keys) | %.3f ms | | |\n",
                through.size(), median(through));
    std::printf(
        "| key to screen: through callora-hall less the caller alone (medians) | %.3f ms | <= 0.1 ms | %s "
        "|\n",
        extra, extra <= 0.1 ? "met" : "**missed**");
    const double ratio = median(direct) > 0 ? median(through) / median(direct) : 0;
    std::printf(
        "| key to screen: through callora-hall / the caller alone (medians) | %.3fx | <= 1.02x | %s |\n",
        ratio, ratio <= 1.02 ? "met" : "**missed**");
    std::printf("| key to screen, 99th percentile: alone / through callora-hall | %.3f ms / %.3f ms | | |\n",
                percentile(direct, 0.99), percentile(through, 0.99));
    std::printf(
        "| key to screen through a bare relay (poll, read, write; no screen, no server): median (%zu "
        "keys) | %.3f ms | | |\n",
        bare.size(), median(bare));
    std::printf(
        "| key to screen: the bare relay less the caller alone; callora-hall less the bare relay "
        "(medians) | %.3f ms; %.3f ms | | |\n",
        median(bare) - median(direct), median(through) - median(bare));
    std::printf(
        "| a call on all of 200 event streams, the last of them: median (%zu calls) | %.3f ms | | |\n",
        toAll.size(), median(toAll));
    std::printf(
        "| a call on all of 200 event streams, the last of them: slowest call | %.3f ms | < 50 ms | %s |\n",
        percentile(toAll, 1.0), percentile(toAll, 1.0) < 50 ? "met" : "**missed**");
    std::printf(
        "| a call on all of 200 read-only tmux clients, the last of them, in the same run: median (%zu "
        "calls) | %.3f ms | | |\n",
        toTmux.size(), median(toTmux));
    const double againstTmux = median(toAll) / median(toTmux);
    std::printf(
        "| a call on the last of 200 viewers: callora-hall / tmux (medians) | %.2fx | <= 1.0x | %s |\n",
        againstTmux, againstTmux <= 1.0 ? "met" : "**missed**");
    const double perCall200 = median(gameWith200) * 1e6;
    const double perCall1 = median(gameWith1) * 1e6;
    std::printf(
        "| the game's thread per call, CPU: 200 viewers / one viewer (medians of %zu calls) | %.1f µs / %.1f "
        "µs (%.2fx) | the same | |\n",
        gameWith200.size(), perCall200, perCall1, perCall1 > 0 ? perCall200 / perCall1 : 0.0);
    std::printf(
        "| idle with a viewer, %d s: CPU of all its threads | %.4f %% of one core | 0 (keep-alive lines "
        "apart) | |\n",
        idleSeconds, 100.0 * idle.cpuSeconds / idleSeconds);
    std::printf(
        "| idle with a viewer, %d s: wake-ups of all its threads (a keep-alive line every 15 s) | %ld | | "
        "|\n",
        idleSeconds, idle.wakeUps);
    return 0;
}
