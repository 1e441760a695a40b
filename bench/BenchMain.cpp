// The benchmark of the real caller: what it costs to wait, to answer a key, to start and to print,
// and how much memory a whole run takes. It drives the Release binary in a pseudo-terminal (read
// back through libvterm), reads /proc for the program's CPU time, wake-ups and memory, drains the
// printer FIFO the benchmark build prints into, and prints one table of medians and spreads.
//
//   callora_bench [--runs N] [--idle-seconds S] [--keys N] [--cards N] [--launches N]
//                 [--only startup,idle,latency,run,inprocess] [--quick] [--samples PREFIX]
//                 [--command TEXT]
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "CalloraScreens.h"
#include "CardFormatBench.h"
#include "Measures.h"
#include "PtySession.h"

extern char** environ;

namespace bench {
namespace {

using namespace std::chrono_literals;
using e2e::PtySession;

// --- options ------------------------------------------------------------------------------------

struct Options {
    int runs = 5;
    double idleSeconds = 10;
    int keys = 1000;
    long cards = 100000;
    int launches = 10;  // start-ups per run
    std::set<std::string> only;
    std::string command = "callora_bench";
    std::string samples;  // where given, every key latency (ms) is written to PREFIX-<key>-run<N>.txt
    bool wants(const std::string& part) const { return only.empty() || only.contains(part); }
};

[[noreturn]] void usage() {
    std::cerr
        << "usage: callora_bench [--runs N] [--idle-seconds S] [--keys N] [--cards N] [--launches N]\n"
           "                     [--only startup,idle,latency,run,inprocess] [--quick] [--samples PREFIX]\n";
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--runs")
            o.runs = std::stoi(value());
        else if (arg == "--idle-seconds")
            o.idleSeconds = std::stod(value());
        else if (arg == "--keys")
            o.keys = std::stoi(value());
        else if (arg == "--cards")
            o.cards = std::stol(value());
        else if (arg == "--launches")
            o.launches = std::stoi(value());
        else if (arg == "--command")
            o.command = value();
        else if (arg == "--samples")
            o.samples = value();
        else if (arg == "--only") {
            std::istringstream parts(value());
            for (std::string part; std::getline(parts, part, ',');) o.only.insert(part);
        } else if (arg == "--quick") {
            o.runs = 2;
            o.idleSeconds = 2;
            o.keys = 200;
            o.cards = 2000;
            o.launches = 3;
        } else {
            usage();
        }
    }
    if (o.runs < 1 || o.keys < 1 || o.launches < 1 || o.idleSeconds <= 0 || o.cards < 2 || o.cards % 2 != 0)
        usage();
    return o;
}

// --- figures as text ----------------------------------------------------------------------------

std::string fixed(double v, int decimals) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << v;
    return out.str();
}

std::string millis(double seconds) {
    const double ms = seconds * 1000;
    return fixed(ms, ms < 10 ? 3 : 1) + " ms";
}

std::string grouped(double v) {
    std::string digits = std::to_string(static_cast<long long>(std::llround(v)));
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string megabytes(double bytesPerSecond) {
    return fixed(bytesPerSecond / 1e6, 1) + " MB/s";
}

// --- driving the program ------------------------------------------------------------------------

struct BenchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The pty session reports some faults through gtest (a write that fails, keys after a hang-up):
// they are kept here and turned into a BenchError at the next check.
class FailureWatch : public testing::EmptyTestEventListener {
   public:
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.failed()) failures_ += std::string(result.message()) + "\n";
    }
    void check() {
        if (failures_.empty()) return;
        const std::string message = failures_;
        failures_.clear();
        throw BenchError(message);
    }

   private:
    std::string failures_;
};
FailureWatch* gWatch = nullptr;

void require(const testing::AssertionResult& result, const std::string& step) {
    if (!result) throw BenchError(step + ": " + result.message());
    gWatch->check();
}

void send(PtySession& s, std::string_view keys) {
    s.sendKeys(keys);
    gWatch->check();
}

std::unique_ptr<PtySession> launch(std::string binary = e2e::calloraBinary()) {
    e2e::LaunchOptions options;
    options.binary = std::move(binary);
    auto s = std::make_unique<PtySession>(options);
    gWatch->check();
    return s;
}

constexpr std::string_view kNoticeTitle = "                   CALLORA  K A R V E N O";
constexpr std::string_view kNoticeHeading = "                             N O T I C E";
constexpr std::string_view kNoticeQuestion = "             * * *  Do you need instructions?  (Y/N)  * * *";
constexpr std::string_view kAnyKey = "            PRESS ANY KEY TO CONTINUE";
constexpr std::string_view kLetterPrompt = "  TYPE THE LETTER OF THE NUMBER";
constexpr std::string_view kNumberPrompt = " ENTER THE NUMBER TO BE VERIFIED";
constexpr std::string_view kMoreWinners = " ARE THERE ANY MORE WINNERS  (Y/N)?";
constexpr std::string_view kContinueGame = " CONTINUE THE GAME (Y/N)?";
constexpr std::string_view kAllCalled = "ALL NUMBERS HAVE BEEN CALLED";
constexpr std::string_view kCountPrompt = "TYPE the EVEN number of cards wanted.";
constexpr std::string_view kMenuRow21 = "  1 = Pick Number   2 = Verify Winner";
constexpr std::string_view kMenuRow22 = "  E = End Game      P = Print Cards";

bool cursorAt(const PtySession& s, int row, int col) {
    return s.cursorRow() == row && s.cursorCol() == col;
}

// The whole notice screen: the program draws it in one update and places the cursor below the
// question last, so with the cursor there every byte of the screen has arrived.
bool noticeShown(const PtySession& s) {
    return s.rowText(3) == kNoticeTitle && s.rowText(7) == kNoticeHeading &&
           s.rowText(23) == kNoticeQuestion && cursorAt(s, 24, 1);
}

bool menuShown(const PtySession& s) {
    return s.rowText(21) == kMenuRow21 && s.rowText(22) == kMenuRow22 && s.rowText(23).empty() &&
           cursorAt(s, 16, 35);
}

bool freshBoardShown(const PtySession& s) {
    return s.rowsText(1, 25) == e2e::kBoardRows && cursorAt(s, 16, 35);
}

bool playAnotherShown(const PtySession& s) {
    return s.rowText(21).empty() &&
           s.rowText(22) == e2e::kPlayAnother.substr(0, e2e::kPlayAnother.size() - 1) &&
           s.rowText(23).empty() && cursorAt(s, 23, 1);
}

// A line entry that has just begun on row 23 under `prompt` on row 21.
bool entryOpen(const PtySession& s, std::string_view prompt) {
    return s.rowText(21) == prompt && s.rowText(23) == "?" && cursorAt(s, 23, 3);
}

// A name as a file name part: letters and digits, the rest as single hyphens.
std::string slug(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += c;
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::string twoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%2d", n);
    return text;
}

// The board after a call, with `ordinal` the next pick: the panel shows the called number with its
// letter, the number is bracketed in its column, the ordinal is up to date and the cursor is back
// beside the menu. All of it together is the whole update of one call.
bool callShown(const PtySession& s, int ordinal) {
    if (s.textAt(9, 36, 2) != twoDigits(ordinal)) return false;
    const std::string number = s.textAt(11, 35, 2);
    const int n = std::atoi(number.c_str());
    if (n < 1 || n > 75) return false;
    const int column = (n - 1) / 15;
    if (s.textAt(11, 31, 1) != std::string(1, "BINGO"[column])) return false;
    const int row = n - 15 * column + 3;
    return s.textAt(row, 5 * column + 2, 1) == "[" && s.textAt(row, 5 * column + 5, 1) == "]" &&
           cursorAt(s, 16, 35);
}

struct Features {
    bool numberCalling = false;  // key "1" calls a number
    bool verification = false;   // key "2" opens the letter entry
    bool cards = false;          // key "P" asks for the card count
};

// From the notice to the first menu wait (no instructions, graphics yes, colour no).
void toBoard(PtySession& s, char printer = 'y') {
    require(e2e::answerToBoard(s, 'y', 'n', printer), "to the board");
}

void toLetterEntry(PtySession& s) {
    send(s, "2");
    require(s.waitFor([&] { return entryOpen(s, kLetterPrompt); }, "the letter entry"), "key 2");
}

// From the letter entry of a verification back to the menu: "b", the number 5, no more winners,
// continue the game.
void finishVerification(PtySession& s) {
    send(s, "b\r");
    require(s.waitFor([&] { return entryOpen(s, kNumberPrompt); }, "the number entry"), "letter");
    send(s, "5\r");
    require(s.waitFor([&] { return s.rowText(22) == kMoreWinners; }, "more winners?"), "number");
    send(s, "n");
    require(s.waitFor([&] { return s.rowText(22) == kContinueGame; }, "continue?"), "more winners");
    send(s, "y");
    require(s.waitFor([&] { return menuShown(s); }, "the menu"), "continue");
}

// Which menu keys this build answers. A key the menu does not know is ignored without a sound.
Features detectFeatures() {
    Features f;
    auto s = launch();
    toBoard(*s);
    constexpr auto kGrace = 1500ms;
    send(*s, "1");
    f.numberCalling = s->waitFor([&] { return callShown(*s, 2); }, "a call", kGrace);
    send(*s, "2");
    f.verification = s->waitFor([&] { return entryOpen(*s, kLetterPrompt); }, "the letter entry", kGrace);
    if (f.verification) {
        finishVerification(*s);
    }
    send(*s, "P");
    f.cards = s->waitFor([&] { return entryOpen(*s, kCountPrompt); }, "the card count entry", kGrace);
    return f;
}

// --- start-up -----------------------------------------------------------------------------------

// Seconds from starting the program (fork and exec) to the whole notice screen read back.
double measureStartUp() {
    const auto t0 = Clock::now();
    PtySession s;
    require(s.waitFor([&] { return noticeShown(s); }, "the notice screen"), "start-up");
    return secondsBetween(t0, Clock::now());
}

// --- idle ---------------------------------------------------------------------------------------

struct IdleFigure {
    std::vector<double> cpuPercent;   // of one core, per run
    std::vector<double> wakeUps;      // voluntary context switches, per run
    std::vector<double> preempted;    // involuntary ones
    std::vector<double> tickSeconds;  // utime + stime, in clock ticks
};

struct IdleSession {
    std::string name;
    std::unique_ptr<PtySession> session;
    ProcessSample before;
};

ProcessSample sample(const PtySession& s) {
    auto taken = sampleProcess(s.pid());
    if (!taken) throw BenchError("the program is gone (pid " + std::to_string(s.pid()) + ")");
    return *taken;
}

// --- key latency --------------------------------------------------------------------------------

// Seconds from writing `keys` into the terminal to the screen that `updated` describes read back.
template <typename Pred>
double timeKey(PtySession& s, std::string_view keys, Pred updated, const char* what) {
    std::this_thread::sleep_for(2ms);  // the program is asleep in its key wait when the key comes
    const auto t0 = Clock::now();
    s.sendKeys(keys);
    const auto result = s.waitFor(updated, what);
    const auto t1 = Clock::now();
    require(result, what);
    return secondsBetween(t0, t1);
}

struct LatencySamples {
    std::string name;
    std::vector<double> seconds;
    double cpuPerKey = -1;   // the program's CPU time per key, seconds; -1 where not taken
    double waitPerKey = -1;  // the time per key it was woken but waited for a CPU
    bool headline = true;    // a key the target is about, not one that explains the figures
};

// The program's CPU time and run-queue wait per key over the keys sent since `before` was taken.
void perKey(LatencySamples& l, const PtySession& s, const ProcessSample& before, std::size_t keys) {
    const ProcessSample after = sample(s);
    l.cpuPerKey = (after.cpuSeconds - before.cpuSeconds) / static_cast<double>(keys);
    l.waitPerKey = (after.runQueueSeconds - before.runQueueSeconds) / static_cast<double>(keys);
}

// Key "1" at the menu, game after game; or, where it calls nothing yet, "e" and "y" at the end-of-
// game question, which redraw part of the board and all of it.
std::vector<LatencySamples> menuKeyLatency(const Features& f, int keys) {
    auto s = launch();
    toBoard(*s);
    if (f.numberCalling) {
        LatencySamples one{"menu key \"1\" (a number called)", {}};
        int ordinal = 1;
        double cpu = 0;  // over the calls only, not the new games between them
        double wait = 0;
        ProcessSample before = sample(*s);
        auto count = [&] {
            const ProcessSample now = sample(*s);
            cpu += now.cpuSeconds - before.cpuSeconds;
            wait += now.runQueueSeconds - before.runQueueSeconds;
        };
        while (static_cast<int>(one.seconds.size()) < keys) {
            if (ordinal == 76) {
                count();
                send(*s, "e");
                require(s->waitFor([&] { return playAnotherShown(*s); }, "play another?"), "key e");
                send(*s, "y");
                require(s->waitFor([&] { return freshBoardShown(*s); }, "a fresh board"), "key y");
                ordinal = 1;
                before = sample(*s);
            }
            ++ordinal;
            one.seconds.push_back(timeKey(
                *s, "1", [&] { return callShown(*s, ordinal); }, "the call"));
        }
        count();
        one.cpuPerKey = cpu / static_cast<double>(keys);
        one.waitPerKey = wait / static_cast<double>(keys);
        return {one};
    }
    LatencySamples e{"menu key \"e\" (end-of-game question shown)", {}};
    LatencySamples y{"key \"y\" at that question (fresh board drawn)", {}};
    const ProcessSample before = sample(*s);
    for (int i = 0; i < keys; ++i) {
        e.seconds.push_back(timeKey(
            *s, "e", [&] { return playAnotherShown(*s); }, "play another?"));
        y.seconds.push_back(timeKey(
            *s, "y", [&] { return freshBoardShown(*s); }, "a fresh board"));
    }
    perKey(e, *s, before, 2 * static_cast<std::size_t>(keys));
    return {e, y};
}

// Opens a line entry on row 23: the letter entry behind key "2", or the probe's where the menu has
// none yet.
std::unique_ptr<PtySession> openLineEntry(const Features& f) {
    if (f.verification) {
        auto s = launch();
        toBoard(*s);
        toLetterEntry(*s);
        return s;
    }
    auto s = launch(CALLORA_LINE_ENTRY_PROBE);
    require(s->waitFor([&] { return entryOpen(*s, kLetterPrompt); }, "the probe's line entry"), "probe");
    return s;
}

std::vector<LatencySamples> lineEntryLatency(const Features& f, int keys) {
    auto s = openLineEntry(f);
    LatencySamples typed{"a character typed in the line entry", {}};
    LatencySamples erased{"backspace in the line entry", {}};
    erased.headline = false;
    const ProcessSample before = sample(*s);
    for (int i = 0; i < keys; ++i) {
        typed.seconds.push_back(timeKey(
            *s, "x", [&] { return s->textAt(23, 3, 1) == "x" && cursorAt(*s, 23, 4); }, "the typed x"));
        erased.seconds.push_back(timeKey(
            *s, e2e::key::kBackspace, [&] { return s->textAt(23, 3, 1) == " " && cursorAt(*s, 23, 3); },
            "the x erased"));
    }
    perKey(typed, *s, before, 2 * static_cast<std::size_t>(keys));
    return {typed, erased};
}

// The terminal's own round trip, for comparison: cat in raw mode sends every key straight back.
std::vector<LatencySamples> echoLatency(int keys) {
    e2e::LaunchOptions options;
    options.binary = "/bin/sh";
    options.args = {"-c", "stty raw -echo && printf 'ready\\r\\n' && exec cat"};
    PtySession s(options);
    require(s.waitFor([&] { return s.rowText(1) == "ready" && cursorAt(s, 2, 1); }, "cat"), "cat in the pty");
    // "ready" leaves the cursor at row 2; cat echoes "x" there and backspace takes the cursor back.
    LatencySamples echoed{"cat in raw mode echoing a key (the pty's own round trip)", {}};
    echoed.headline = false;
    const ProcessSample before = sample(s);
    for (int i = 0; i < keys; ++i) {
        echoed.seconds.push_back(timeKey(
            s, "x", [&] { return s.textAt(2, 1, 1) == "x" && cursorAt(s, 2, 2); }, "the echoed x"));
        timeKey(
            s, "\b", [&] { return cursorAt(s, 2, 1); }, "the echoed backspace");
    }
    perKey(echoed, s, before, 2 * static_cast<std::size_t>(keys));
    return {echoed};
}

// --- a whole run: memory, and the card printing ---------------------------------------------------

// The bytes of a printing run of `cards` cards in the box layout: 13 card lines of DC2 SO, 38
// characters and CR LF, two empty lines, per pair; FF CR LF after every page of four pairs and
// after the last pair.
std::size_t boxedBytes(long cards) {
    const long pairs = cards / 2;
    const long pages = (pairs + 3) / 4;
    return static_cast<std::size_t>(pairs * (13 * 42 + 2 * 2) + pages * 3);
}

struct PrintFigure {
    double programBytesPerSecond = 0;  // first byte to last byte at the FIFO
    double fromEnterBytesPerSecond = 0;
    double catBytesPerSecond = 0;
    std::size_t bytes = 0;
};

struct WholeRun {
    double peakResidentMiB = 0;
    double residentAtEndMiB = 0;
    std::optional<PrintFigure> print;
    std::string path;  // what the run went through
};

// A file the benchmark made, removed when it is done with it (after a failure too).
// Interrupted (Ctrl-C, SIGTERM, SIGHUP), the benchmark still removes them: the handler unlinks what
// stands in these slots, then ends the process by the same signal.
constexpr int kMadeSlots = 4;
char gMadePaths[kMadeSlots][256];
int gNextSlot = 0;

void removeMadeFilesAndDie(int sig) {
    for (auto& path : gMadePaths)
        if (path[0] != 0) unlink(path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

class MadeFile {
   public:
    MadeFile() : slot_(gNextSlot++ % kMadeSlots) {}
    explicit MadeFile(const std::string& path) : MadeFile() { set(path); }
    ~MadeFile() {
        if (!path_.empty()) unlink(path_.c_str());
        gMadePaths[slot_][0] = 0;
    }
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;
    void set(const std::string& path) {
        path_ = path;
        std::snprintf(gMadePaths[slot_], sizeof gMadePaths[slot_], "%s", path.c_str());
    }

   private:
    int slot_;
    std::string path_;
};

struct Printer {
    std::string fifo = CALLORA_BENCH_PRINTER;
    MadeFile made;                     // the FIFO, where the benchmark made it
    std::unique_ptr<FifoDrain> drain;  // destroyed first
};

// Every screen of the program: the instructions, the three set-up questions with colour, a whole
// game of calls, a verification, a printing run, a second game, and the end. VmHWM is read just
// before the last key.
WholeRun wholeRun(const Features& f, Printer& printer, long cards, std::string& printedBytes) {
    WholeRun result;
    auto s = launch();
    require(s->waitFor([&] { return noticeShown(*s); }, "the notice"), "start");
    send(*s, "y");
    require(s->waitFor([&] { return s->rowText(23) == kAnyKey; }, "the first instruction page"),
            "instructions");
    send(*s, " ");
    require(s->waitFor([&] { return s->rowText(13) == kAnyKey; }, "the second instruction page"), "page 1");
    send(*s, " ");
    for (std::string_view question : {e2e::kGraphicsQuestion, e2e::kColourQuestion, e2e::kPrinterQuestion}) {
        require(s->waitFor([&] { return s->rowText(3) == question; }, std::string(question)), "set-up");
        send(*s, "y");
    }
    require(s->waitFor([&] { return freshBoardShown(*s); }, "the board"), "set-up");
    result.path = "instructions, set-up with colour";

    if (f.numberCalling) {
        for (int ordinal = 2; ordinal <= 76; ++ordinal) {
            send(*s, "1");
            require(s->waitFor([&] { return callShown(*s, ordinal); }, "a call"), "key 1");
        }
        send(*s, "1");
        require(s->waitFor([&] { return s->rowText(23) == kAllCalled; }, "all called"), "key 1");
        result.path += ", 75 calls and one more";
    }
    if (f.verification) {
        toLetterEntry(*s);
        finishVerification(*s);
        result.path += ", a verification";
    }
    if (f.cards && printer.drain) {
        FifoDrain& drain = *printer.drain;
        drain.reset();
        send(*s, "P");
        require(s->waitFor([&] { return entryOpen(*s, kCountPrompt); }, "the card count"), "key P");
        const std::string count = std::to_string(cards);
        send(*s, count);
        require(s->waitFor([&] { return s->rowText(23) == "? " + count; }, "the count typed"), "count");
        const auto enter = Clock::now();
        send(*s, "\r");
        require(s->waitFor([&] { return menuShown(*s); }, "the menu after printing", 600s), "printing");
        const std::size_t expected = boxedBytes(cards);
        drain.waitForBytes(expected, 10s);
        drain.waitQuiet(50ms);
        if (drain.bytes() != expected)
            throw BenchError("the printer got " + std::to_string(drain.bytes()) + " bytes for " + count +
                             " cards, not " + std::to_string(expected));
        PrintFigure print;
        print.bytes = drain.bytes();
        print.programBytesPerSecond =
            static_cast<double>(print.bytes) / secondsBetween(drain.firstByte(), drain.lastByte());
        print.fromEnterBytesPerSecond =
            static_cast<double>(print.bytes) / secondsBetween(enter, drain.lastByte());
        result.print = print;
        printedBytes = drain.takeData();
        result.path += ", " + grouped(static_cast<double>(cards)) + " cards printed";
    }

    send(*s, "e");
    require(s->waitFor([&] { return playAnotherShown(*s); }, "play another?"), "key e");
    send(*s, "y");
    require(s->waitFor([&] { return freshBoardShown(*s); }, "a fresh board"), "key y");
    send(*s, "e");
    require(s->waitFor([&] { return playAnotherShown(*s); }, "play another?"), "key e");
    const ProcessSample last = sample(*s);
    result.peakResidentMiB = static_cast<double>(last.peakResidentKiB) / 1024;
    result.residentAtEndMiB = static_cast<double>(last.residentKiB) / 1024;
    send(*s, "n");
    const auto status = s->waitExit();
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw BenchError("the run did not end with exit status 0");
    result.path += ", a second game, the end";
    return result;
}

// cat sending `bytes` (from a file in /tmp) into a FIFO like the printer's, read the same way.
double catBytesPerSecond(const std::string& bytes, const std::string& file, const std::string& fifo,
                         FifoDrain& drain) {
    drain.reset();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, fifo.c_str(), O_WRONLY, 0);
    char cat[] = "/bin/cat";
    std::string fileArg = file;
    char* argv[] = {cat, fileArg.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, cat, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw BenchError(std::string("starting cat: ") + std::strerror(failed));
    int status = 0;
    waitpid(pid, &status, 0);
    if (!drain.waitForBytes(bytes.size(), 10s)) throw BenchError("cat's bytes did not all arrive");
    drain.waitQuiet(20ms);
    const double rate =
        static_cast<double>(drain.bytes()) / secondsBetween(drain.firstByte(), drain.lastByte());
    if (drain.takeData() != bytes) throw BenchError("cat's bytes differ from the program's");
    return rate;
}

// --- the table ----------------------------------------------------------------------------------

struct Row {
    std::string measure, median, spread, target, verdict;
    bool diagnostic = false;  // shown apart, in the table that explains the figures
};

template <typename Format>
Row figureRow(std::string measure, const std::vector<double>& perRun, Format format,
              bool diagnostic = false) {
    const Summary s = summarise(perRun);
    return {std::move(measure), format(s.median), format(s.min) + " – " + format(s.max), "", "", diagnostic};
}

// A figure with a target: met when the median of the runs meets it; runs that do not are counted.
template <typename Format, typename Meets>
Row targetRow(std::string measure, const std::vector<double>& perRun, Format format, std::string target,
              Meets meets) {
    Row row = figureRow(std::move(measure), perRun, format);
    row.target = std::move(target);
    const auto failing = std::count_if(perRun.begin(), perRun.end(), [&](double v) { return !meets(v); });
    row.verdict = meets(summarise(perRun).median) ? "met" : "**missed**";
    if (failing > 0 && static_cast<std::size_t>(failing) < perRun.size())
        row.verdict += " (" + std::to_string(failing) + " of " + std::to_string(perRun.size()) + " runs not)";
    return row;
}

std::vector<double> medians(const std::vector<std::vector<double>>& runs) {
    std::vector<double> out;
    for (const auto& r : runs) out.push_back(summarise(r).median);
    return out;
}
std::vector<double> p99s(const std::vector<std::vector<double>>& runs) {
    std::vector<double> out;
    for (const auto& r : runs) out.push_back(summarise(r).p99);
    return out;
}
double maxOf(const std::vector<double>& v) {
    return summarise(v).max;
}

void printTable(const std::vector<Row>& rows, bool diagnostic) {
    if (diagnostic)
        std::cout << "| what explains the figures | median | spread (min – max) |\n|---|---|---|\n";
    else
        std::cout << "| measure | median | spread (min – max) | target | |\n|---|---|---|---|---|\n";
    for (const Row& r : rows) {
        if (r.diagnostic != diagnostic) continue;
        std::cout << "| " << r.measure << " | " << r.median << " | " << r.spread << " |";
        if (!diagnostic) std::cout << " " << r.target << " | " << r.verdict << " |";
        std::cout << "\n";
    }
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    return text;
}

void progress(const std::string& text) {
    std::cerr << "callora_bench: " << text << std::endl;
}

// The printer FIFO of the benchmark build, drained for the whole run. The benchmark makes it only
// in /tmp, where bench/run points the build: a build whose printer is a real device (/dev/lp0) is
// left alone, and its printing is not measured.
void openPrinter(Printer& printer, std::size_t expectedBytes) {
    struct stat info {};
    if (stat(printer.fifo.c_str(), &info) == 0) {
        if (!S_ISFIFO(info.st_mode)) {
            progress(printer.fifo + " (the printer of this build) is not a FIFO: printing is not measured");
            return;
        }
    } else {
        if (!printer.fifo.starts_with("/tmp/")) {
            progress(printer.fifo +
                     " (the printer of this build) is not there and lies outside /tmp: "
                     "printing is not measured");
            return;
        }
        if (mkfifo(printer.fifo.c_str(), 0600) != 0)
            throw BenchError("mkfifo " + printer.fifo + ": " + std::strerror(errno));
        printer.made.set(printer.fifo);
    }
    printer.drain = std::make_unique<FifoDrain>(printer.fifo, expectedBytes);
}

// Key latency rows: per key kind the median and the 99th percentile of each run, and the
// program's CPU time per key.
std::vector<Row> latencyRows(const Features& f, const Options& o, bool pinned) {
    const std::string suffix = pinned ? " (all on one CPU)" : "";
    std::set<std::string> headline;  // the keys the targets are about: the menu key, a typed character
    std::map<std::string, std::vector<std::vector<double>>> runs;
    std::map<std::string, std::vector<double>> cpu, wait;
    std::vector<std::string> order;
    for (int r = 0; r < o.runs; ++r) {
        std::vector<LatencySamples> all = menuKeyLatency(f, o.keys);
        for (auto& l : lineEntryLatency(f, o.keys)) all.push_back(std::move(l));
        for (auto& l : echoLatency(o.keys)) all.push_back(std::move(l));
        for (auto& l : all) {
            l.name += suffix;
            if (l.headline) headline.insert(l.name);
            if (!o.samples.empty()) {
                std::ofstream out(o.samples + "-" + slug(l.name) + "-run" + std::to_string(r + 1) + ".txt");
                for (double v : l.seconds) out << v * 1e3 << "\n";
            }
            if (!runs.contains(l.name)) order.push_back(l.name);
            runs[l.name].push_back(std::move(l.seconds));
            if (l.cpuPerKey >= 0) cpu[l.name].push_back(l.cpuPerKey);
            if (l.waitPerKey >= 0) wait[l.name].push_back(l.waitPerKey);
        }
    }
    std::vector<Row> rows;
    for (const std::string& name : order) {
        const bool diagnostic = pinned || !headline.contains(name);
        const auto p99 = p99s(runs[name]);
        rows.push_back(
            figureRow("key latency, " + name + ": median", medians(runs[name]), millis, diagnostic));
        if (diagnostic)
            rows.push_back(figureRow("key latency, " + name + ": 99th percentile", p99, millis, true));
        else
            rows.push_back(targetRow("key latency, " + name + ": 99th percentile", p99, millis, "< 2 ms",
                                     [](double v) { return v < 0.002; }));
        if (cpu.contains(name))
            rows.push_back(figureRow("the program's CPU time per key, " + name, cpu[name], millis, true));
        if (wait.contains(name))
            rows.push_back(
                figureRow("the program's wait for a CPU per key, " + name, wait[name], millis, true));
    }
    return rows;
}

cpu_set_t gAllCpus;

// Keeps this thread, and every process it starts from now on, to the CPU that is idlest now; that
// CPU, or nothing where there is only one.
std::optional<int> oneCpu() {
    if (sched_getaffinity(0, sizeof gAllCpus, &gAllCpus) != 0 || CPU_COUNT(&gAllCpus) < 2)
        return std::nullopt;
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &gAllCpus)) allowed.push_back(cpu);
    const int chosen = quietestCpu(allowed);
    if (chosen < 0) return std::nullopt;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return std::nullopt;
    return chosen;
}

void restoreCpus() {
    sched_setaffinity(0, sizeof gAllCpus, &gAllCpus);
}

int run(const Options& o) {
    const MachineInfo machine = machineInfo();
    const MachineLoad loadBefore = machineLoad();
    Printer printer;
    openPrinter(printer, boxedBytes(o.cards));

    progress("which menu keys this build answers ...");
    const Features f = detectFeatures();
    std::vector<Row> rows;
    std::vector<std::string> notes;

    if (o.wants("startup")) {
        progress("start-up ...");
        std::vector<std::vector<double>> runs(static_cast<std::size_t>(o.runs));
        for (auto& r : runs)
            for (int i = 0; i < o.launches; ++i) r.push_back(measureStartUp());
        const auto perRun = medians(runs);
        rows.push_back(targetRow("start-up: exec to the whole notice screen (median of " +
                                     std::to_string(o.launches) + " per run)",
                                 perRun, millis, "< 30 ms", [](double v) { return v < 0.030; }));
    }

    if (o.wants("idle")) {
        progress("idle, " + fixed(o.idleSeconds, 0) + " s per run ...");
        std::map<std::string, IdleFigure> figures;
        std::vector<std::string> order = {
            "the notice question", "the menu",
            f.verification ? "the letter entry (key \"2\")" : "a line entry (probe program)"};
        for (int r = 0; r < o.runs; ++r) {
            std::vector<IdleSession> sessions;
            {
                auto s = launch();
                require(s->waitFor([&] { return noticeShown(*s); }, "the notice"), "idle");
                sessions.push_back({order[0], std::move(s), {}});
            }
            {
                auto s = launch();
                toBoard(*s);
                sessions.push_back({order[1], std::move(s), {}});
            }
            sessions.push_back({order[2], openLineEntry(f), {}});
            std::this_thread::sleep_for(300ms);  // whatever the last screen set going has settled
            for (auto& is : sessions) is.before = sample(*is.session);
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(o.idleSeconds));
            for (auto& is : sessions) {
                const ProcessSample after = sample(*is.session);
                const double elapsed = secondsBetween(t0, Clock::now());
                IdleFigure& fig = figures[is.name];
                fig.cpuPercent.push_back(100 * (after.cpuSeconds - is.before.cpuSeconds) / elapsed);
                fig.wakeUps.push_back(
                    static_cast<double>(after.voluntarySwitches - is.before.voluntarySwitches));
                fig.preempted.push_back(
                    static_cast<double>(after.involuntarySwitches - is.before.involuntarySwitches));
                fig.tickSeconds.push_back(after.tickCpuSeconds - is.before.tickCpuSeconds);
            }
        }
        for (const std::string& name : order) {
            const IdleFigure& fig = figures[name];
            rows.push_back(targetRow(
                "idle at " + name + ": CPU, % of one core", fig.cpuPercent,
                [](double v) { return fixed(v, 4) + " %"; }, "< 0.5 %", [](double v) { return v < 0.5; }));
            rows.push_back(targetRow(
                "idle at " + name + ": wake-ups (voluntary switches) in " + fixed(o.idleSeconds, 0) + " s",
                fig.wakeUps, [](double v) { return fixed(v, 0); }, "0", [](double v) { return v == 0; }));
        }
        double ticks = 0;
        for (const auto& [name, fig] : figures) ticks = std::max(ticks, maxOf(fig.tickSeconds));
        notes.push_back(
            "Idle CPU is the time on a CPU from /proc/PID/schedstat (nanoseconds); utime + stime from "
            "/proc/PID/stat over the same waits came to at most " +
            millis(ticks) +
            ". No key is typed while the program waits, so every wake-up counted is its own.");
        if (!f.verification)
            notes.push_back(
                "The menu of this build opens no line entry (key \"2\" is not there yet): the line-entry "
                "figures come from callora_line_entry_probe, the same line entry and terminal back end "
                "on row 23 of a 40-column screen.");
    }

    if (o.wants("latency")) {
        progress("key latency, " + std::to_string(o.keys) + " keys per run ...");
        for (Row& row : latencyRows(f, o, false)) rows.push_back(std::move(row));
        if (const auto cpu = oneCpu()) {
            // The same again with the benchmark and the program sharing one CPU: no wake-up has to
            // cross to another CPU, which shows how much of the time is the program's own.
            progress("key latency on CPU " + std::to_string(*cpu) + " only ...");
            for (Row& row : latencyRows(f, o, true)) rows.push_back(std::move(row));
            restoreCpus();
        }
        if (!f.numberCalling)
            notes.push_back(
                "Key \"1\" calls no number in this build yet: the menu-key figures are \"e\" (the "
                "end-of-game question) and \"y\" (a fresh board) instead.");
    }

    if (o.wants("run")) {
        progress("whole runs" +
                 std::string(f.cards && printer.drain
                                 ? ", " + grouped(static_cast<double>(o.cards)) + " cards each"
                                 : "") +
                 " ...");
        std::vector<double> peak, program, fromEnter, cat, ratio;
        std::string path;
        const std::string catFile = "/tmp/callora-bench-cards-" + std::to_string(getpid()) + ".bin";
        const std::string catFifo = "/tmp/callora-bench-cat-" + std::to_string(getpid());
        const MadeFile madeFile(catFile);
        MadeFile madeFifo;
        std::unique_ptr<FifoDrain> catDrain;
        for (int r = 0; r < o.runs; ++r) {
            std::string printed;
            const WholeRun w = wholeRun(f, printer, o.cards, printed);
            peak.push_back(w.peakResidentMiB);
            path = w.path;
            if (!w.print) continue;
            std::ofstream(catFile, std::ios::binary | std::ios::trunc) << printed;  // each run's cards differ
            if (!catDrain) {
                if (mkfifo(catFifo.c_str(), 0600) != 0)
                    throw BenchError("mkfifo " + catFifo + ": " + std::strerror(errno));
                madeFifo.set(catFifo);
                catDrain = std::make_unique<FifoDrain>(catFifo, printed.size());
            }
            const double catRate = catBytesPerSecond(printed, catFile, catFifo, *catDrain);
            program.push_back(w.print->programBytesPerSecond);
            fromEnter.push_back(w.print->fromEnterBytesPerSecond);
            cat.push_back(catRate);
            ratio.push_back(w.print->programBytesPerSecond / catRate);
        }
        catDrain.reset();
        rows.push_back(targetRow(
            "peak resident memory of a whole run (VmHWM)", peak,
            [](double v) { return fixed(v, 2) + " MiB"; }, "< 8 MiB", [](double v) { return v < 8; }));
        notes.push_back("The whole run: " + path + ".");
        if (!program.empty()) {
            const std::string what = grouped(static_cast<double>(o.cards)) + " cards, " +
                                     grouped(static_cast<double>(boxedBytes(o.cards))) +
                                     " bytes, into a FIFO";
            rows.push_back(figureRow("card printing: the program, " + what, program, megabytes));
            rows.push_back(
                figureRow("card printing: cat, the same bytes into the same kind of FIFO", cat, megabytes));
            rows.push_back(targetRow(
                "card printing: the program / cat", ratio, [](double v) { return fixed(v, 3); }, "≥ 0.5",
                [](double v) { return v >= 0.5; }));
            rows.push_back(figureRow("card printing: the program, from Enter to the last byte", fromEnter,
                                     megabytes, true));
        } else {
            const char* why = f.cards ? "not measured" : "pending";
            rows.push_back({"card printing: the program / cat", why, "", "≥ 0.5", why});
            notes.push_back(!f.cards
                                ? "Card printing is not in this build yet (key \"P\" asks for no count): its "
                                  "figures are pending."
                                : "The printer of this build (" CALLORA_BENCH_PRINTER
                                  ") is not a FIFO the benchmark "
                                  "may use: card printing is not measured. bench/run builds with "
                                  "CALLORA_PRINTER_DEVICE=/tmp/callora-bench-printer.");
        }
    }

    if (o.wants("inprocess")) {
        progress("card rows and pairs in-process (Google Benchmark) ...");
        for (const InProcessFigure& fig : runCardFormatting(o.runs, 0.5)) {
            // The card pairs of the box layout are the figure asked for; the rest explain it.
            const bool diagnostic = fig.name.find("box layout") == std::string::npos;
            rows.push_back(figureRow("in-process: " + fig.name + ", per second", fig.itemsPerSecond, grouped,
                                     diagnostic));
            if (!fig.bytesPerSecond.empty())
                rows.push_back(figureRow("in-process: " + fig.name + ", bytes formatted", fig.bytesPerSecond,
                                         megabytes, true));
        }
        if (!cardFormattingAvailable())
            rows.push_back(
                {"in-process: card pairs drawn and formatted per second", "pending", "", "", "pending"});
    }

    printer.drain.reset();
    const MachineLoad loadAfter = machineLoad();
    const double ticks = loadAfter.totalTicks - loadBefore.totalTicks;

    std::cout << "Taken " << today() << " with `" << o.command << "`: " << o.runs << " runs, "
              << machine.onlineCpus << " CPUs online (" << machine.usableCpus << " usable), "
              << machine.cpuModel << ", " << machine.kernel << ", build type " << CALLORA_BENCH_BUILD_TYPE
              << ".\n"
              << "While it ran: load average " << fixed(loadBefore.loadAverage, 2)
              << " at the start, all CPUs busy "
              << fixed(100 * (loadAfter.busyTicks - loadBefore.busyTicks) / ticks, 1)
              << " % of the time (this benchmark "
              << "included), " << fixed(100 * (loadAfter.stealTicks - loadBefore.stealTicks) / ticks, 1)
              << " % stolen by the host.\n\n";
    printTable(rows, false);
    std::cout << "\n";
    printTable(rows, true);
    if (!notes.empty()) {
        std::cout << "\n";
        for (const std::string& n : notes) std::cout << "- " << n << "\n";
    }
    std::cout << "- Spread: the lowest and the highest of the " << o.runs << " runs.";
    if (o.wants("latency"))
        std::cout << " Latencies: each run's median and 99th percentile of " << o.keys
                  << " keys, from the write into the pty master to the whole update parsed by libvterm.";
    std::cout << "\n";
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    const bench::Options options = bench::parseOptions(argc, argv);
    auto* watch = new bench::FailureWatch;  // owned by gtest's listener list from here on
    testing::UnitTest::GetInstance()->listeners().Append(watch);
    bench::gWatch = watch;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, bench::removeMadeFilesAndDie);
    try {
        return bench::run(options);
    } catch (const std::exception& e) {
        std::cerr << "callora_bench: " << e.what() << "\n";
        return 1;
    }
}
