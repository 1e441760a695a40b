// Card printing: the printing run of the whole run, the bytes arriving in the printer FIFO first byte
// to last, checked against the byte count of the box layout; then /bin/cat sends the same bytes into
// a FIFO of the same kind, drained by the same reader thread; then a child process replays the
// program's writes into it, one write call per printer operation, the floor the printer channel
// leaves the program. The table gives the rates, the time per card and the ratios.
// Against its floor with cat as the reader: the program prints into the printer FIFO while cat
// drains it, and a small child replays the same writes into a FIFO that cat drains, blocking and
// without blocking, in turns.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "Bench.h"
#include "Printing.h"

extern char** environ;

namespace bench {

namespace {

using namespace std::chrono_literals;

// The handler unlinks what stands in these slots, then ends the process by the same signal.
constexpr int kMadeSlots = 4;
char gMadePaths[kMadeSlots][256];
int gNextSlot = 0;

void removeMadeFilesAndDie(int sig) {
    for (auto& path : gMadePaths)
        if (path[0] != 0) unlink(path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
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

// The printer operations of a printing run in the box layout, each a write of the program, as the
// bytes show them: DC2 SO at the start of a line is one printText, each line up to its CR LF one
// printLine or printUsing (no card line comes near the width at which the channel breaks a line).
std::vector<std::string_view> operationWrites(std::string_view bytes) {
    std::vector<std::string_view> writes;
    while (!bytes.empty()) {
        std::size_t size = 2;
        if (!bytes.starts_with("\x12\x0e")) {
            const std::size_t end = bytes.find("\r\n");
            if (end == std::string_view::npos) throw BenchError("the printed bytes end inside a line");
            size = end + 2;
        }
        writes.push_back(bytes.substr(0, size));
        bytes.remove_prefix(size);
    }
    return writes;
}

// Each write with one write call where the FIFO takes it whole, waiting in poll while it is full;
// a failed write ends the child with status 2. Async-signal-safe.
void writeEachOrExit(int fd, const std::vector<std::string_view>& writes) {
    for (std::string_view bytes : writes) {
        while (!bytes.empty()) {
            const ssize_t taken = write(fd, bytes.data(), bytes.size());
            if (taken > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(taken));
                continue;
            }
            if (taken < 0 && errno != EAGAIN && errno != EINTR) _exit(2);
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, 1000);
        }
    }
}

// The child of replay(): the writes into the FIFO, each with one write call where the FIFO
// takes it whole, as the printer device makes them: opened without blocking, waiting in poll while
// the FIFO is full. Only async-signal-safe calls: the parent has threads.
[[noreturn]] void replayInChild(const std::vector<std::string_view>& writes, const char* fifo) {
    const int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) _exit(1);
    writeEachOrExit(fd, writes);
    _exit(0);
}

// What a replay took: first byte to last at the drain, and the child's CPU time.
struct Replay {
    double seconds = 0;
    double cpuSeconds = 0;
    std::size_t reads = 0;
};

// A child process replays `writes` into a FIFO like the printer's, read the same way.
Replay replay(const std::vector<std::string_view>& writes, const std::string& bytes, const std::string& fifo,
              FifoDrain& drain) {
    drain.reset();
    const pid_t pid = fork();
    if (pid < 0) throw BenchError(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) replayInChild(writes, fifo.c_str());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw BenchError("the replay of the writes failed");
    if (!drain.waitForBytes(bytes.size(), 10s)) throw BenchError("the replayed bytes did not all arrive");
    drain.waitQuiet(20ms);
    Replay taken;
    taken.seconds = secondsBetween(drain.firstByte(), drain.lastByte());
    taken.reads = drain.reads();
    auto toSeconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    taken.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    if (drain.takeData() != bytes) throw BenchError("the replayed bytes differ from the program's");
    return taken;
}

std::string microseconds(double seconds) {
    return fixed(seconds * 1e6, 3) + " µs";
}

// Every thread of process `pid` held to `cpu`; nothing where `cpu` is negative.
void pinProcess(pid_t pid, int cpu) {
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::error_code failed;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
        const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (sched_setaffinity(thread, sizeof one, &one) != 0 && errno != ESRCH)
            throw BenchError(std::string("sched_setaffinity: ") + std::strerror(errno));
    }
}

// cat reading `fifo` into /dev/null.
pid_t startCat(const std::string& fifo) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char cat[] = "/bin/cat";
    std::string fifoArg = fifo;
    char* argv[] = {cat, fifoArg.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, cat, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw BenchError(std::string("starting cat: ") + std::strerror(failed));
    return pid;
}

// Whether process `pid` has the file at `path` open.
bool holdsOpen(pid_t pid, const std::string& path) {
    std::error_code failed;
    const auto target = std::filesystem::canonical(path, failed);
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path(), gone) == target) return true;
    }
    return false;
}

// The child of replayThroughCat(): the writes into the FIFO, timed from the first to the last
// (the time goes back through `result`). Blocking writes, or opened without blocking and waiting in
// poll as the printer device does; held to `cpu` where it is not negative. Only async-signal-safe
// calls: the parent has threads.
[[noreturn]] void timedReplayInChild(const std::vector<std::string_view>& writes, const char* fifo,
                                     bool nonBlocking, int result, int cpu) {
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(4);
    }
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 5000; ++tries) {
        fd = open(fifo, O_WRONLY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
        if (fd < 0 && errno != ENXIO && errno != EINTR) _exit(1);
        if (fd < 0) poll(nullptr, 0, 1);  // cat is not there yet
    }
    if (fd < 0) _exit(1);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    writeEachOrExit(fd, writes);
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const std::int64_t nanoseconds =
        (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    if (::write(result, &nanoseconds, sizeof nanoseconds) != static_cast<ssize_t>(sizeof nanoseconds))
        _exit(3);
    _exit(0);
}

// A child replays `writes` into `fifo` while cat drains it, both held to `cpu` (where it is not
// negative): the seconds from its first write to its last.
double replayThroughCat(const std::vector<std::string_view>& writes, const std::string& fifo,
                        bool nonBlocking, int cpu) {
    const pid_t cat = startCat(fifo);
    pinProcess(cat, cpu);
    int result[2];
    if (pipe(result) != 0) throw BenchError(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0) throw BenchError(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) timedReplayInChild(writes, fifo.c_str(), nonBlocking, result[1], cpu);
    close(result[1]);
    std::int64_t nanoseconds = -1;
    const bool got =
        read(result[0], &nanoseconds, sizeof nanoseconds) == static_cast<ssize_t>(sizeof nanoseconds);
    close(result[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    int catStatus = 0;
    waitpid(cat, &catStatus, 0);  // the writer closed: cat is at the end
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw BenchError("the replay of the writes through cat failed");
    return static_cast<double>(nanoseconds) / 1e9;
}

// The program prints `cards` cards into the printer FIFO while cat drains it (the benchmark's own
// reader paused), both held to `cpu` where it is not negative: the seconds from Enter to the menu
// back.
double printThroughCat(PtySession& s, Printer& printer, long cards, int cpu) {
    printer.drain->pause();
    const pid_t cat = startCat(printer.fifo);
    pinProcess(cat, cpu);
    require(s.waitFor([&] { return holdsOpen(cat, printer.fifo); }, "cat reading the printer"), "cat");
    send(s, "P");
    require(s.waitFor([&] { return entryOpen(s, kCountPrompt); }, "the card count"), "key P");
    const std::string count = std::to_string(cards);
    send(s, count);
    require(s.waitFor([&] { return s.rowText(23) == "? " + count; }, "the count typed"), "count");
    const auto enter = Clock::now();
    send(s, "\r");
    require(s.waitFor([&] { return menuShown(s); }, "the menu after printing", 600s), "printing");
    const double seconds = secondsBetween(enter, Clock::now());
    kill(cat, SIGTERM);
    int status = 0;
    waitpid(cat, &status, 0);
    printer.drain->resume();
    printer.drain->waitQuiet(20ms);
    printer.drain->reset();
    return seconds;
}

}  // namespace

// 13 card lines of DC2 SO, 38 characters and CR LF, two empty lines, per pair; FF CR LF after every
// page of four pairs and after the last pair.
std::size_t boxedBytes(long cards) {
    const long pairs = cards / 2;
    const long pages = (pairs + 3) / 4;
    return static_cast<std::size_t>(pairs * (13 * 42 + 2 * 2) + pages * 3);
}

MadeFile::MadeFile() : slot_(gNextSlot++ % kMadeSlots) {}

MadeFile::MadeFile(const std::string& path) : MadeFile() {
    set(path);
}

MadeFile::~MadeFile() {
    if (!path_.empty()) unlink(path_.c_str());
    gMadePaths[slot_][0] = 0;
}

void MadeFile::set(const std::string& path) {
    path_ = path;
    std::snprintf(gMadePaths[slot_], sizeof gMadePaths[slot_], "%s", path.c_str());
}

void removeMadeFilesOnSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, removeMadeFilesAndDie);
}

// The benchmark makes the FIFO only in /tmp, where bench/run points the build: a build whose printer
// is a real device (/dev/lp0) is left alone, and its printing is not measured.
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

PrintFigure printCards(PtySession& s, FifoDrain& drain, long cards, std::string& printedBytes) {
    drain.reset();
    send(s, "P");
    require(s.waitFor([&] { return entryOpen(s, kCountPrompt); }, "the card count"), "key P");
    const std::string count = std::to_string(cards);
    send(s, count);
    require(s.waitFor([&] { return s.rowText(23) == "? " + count; }, "the count typed"), "count");
    const ProcessSample before = sample(s);
    const auto enter = Clock::now();
    send(s, "\r");
    require(s.waitFor([&] { return menuShown(s); }, "the menu after printing", 600s), "printing");
    const ProcessSample after = sample(s);
    const std::size_t expected = boxedBytes(cards);
    drain.waitForBytes(expected, 10s);
    drain.waitQuiet(50ms);
    if (drain.bytes() != expected)
        throw BenchError("the printer got " + std::to_string(drain.bytes()) + " bytes for " + count +
                         " cards, not " + std::to_string(expected));
    PrintFigure print;
    print.bytes = drain.bytes();
    print.seconds = secondsBetween(drain.firstByte(), drain.lastByte());
    print.writeCalls =
        before.writeCalls < 0 || after.writeCalls < 0 ? -1 : after.writeCalls - before.writeCalls;
    print.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    print.reads = drain.reads();
    print.programBytesPerSecond = static_cast<double>(print.bytes) / print.seconds;
    print.fromEnterBytesPerSecond =
        static_cast<double>(print.bytes) / secondsBetween(enter, drain.lastByte());
    printedBytes = drain.takeData();
    return print;
}

PrintingFigures::PrintingFigures()
    : catFile_("/tmp/callora-bench-cards-" + std::to_string(getpid()) + ".bin"),
      catFifo_("/tmp/callora-bench-cat-" + std::to_string(getpid())),
      madeFile_(catFile_) {}

void PrintingFigures::add(const PrintFigure& program, const std::string& printedBytes, long cards) {
    std::ofstream(catFile_, std::ios::binary | std::ios::trunc) << printedBytes;  // each run's cards differ
    if (!catDrain_) {
        if (mkfifo(catFifo_.c_str(), 0600) != 0)
            throw BenchError("mkfifo " + catFifo_ + ": " + std::strerror(errno));
        madeFifo_.set(catFifo_);
        catDrain_ = std::make_unique<FifoDrain>(catFifo_, printedBytes.size());
    }
    const double catRate = catBytesPerSecond(printedBytes, catFile_, catFifo_, *catDrain_);
    program_.push_back(program.programBytesPerSecond);
    fromEnter_.push_back(program.fromEnterBytesPerSecond);
    cat_.push_back(catRate);
    ratio_.push_back(program.programBytesPerSecond / catRate);

    // The program makes one write per printer operation: 28 per pair (13 times DC2 SO and a card
    // line, two empty lines) and the form feed of every page. Fewer write calls than that would
    // mean the replay is not the program's writes.
    const std::vector<std::string_view> writes = operationWrites(printedBytes);
    const long pairs = cards / 2;
    const auto operations = static_cast<std::size_t>(pairs * 28 + (pairs + 3) / 4);
    if (writes.size() != operations)
        throw BenchError("the printed bytes hold " + std::to_string(writes.size()) +
                         " printer operations, not " + std::to_string(operations));
    if (program.writeCalls >= 0 && static_cast<std::size_t>(program.writeCalls) < operations)
        throw BenchError("the program made " + std::to_string(program.writeCalls) + " write calls for " +
                         std::to_string(operations) + " printer operations");
    const Replay replayed = replay(writes, printedBytes, catFifo_, *catDrain_);
    const auto perCard = [cards](double seconds) { return seconds / static_cast<double>(cards); };
    programPerCard_.push_back(perCard(program.seconds));
    replayPerCard_.push_back(perCard(replayed.seconds));
    replayRatio_.push_back(program.seconds / replayed.seconds);
    programCpuPerCard_.push_back(perCard(program.cpuSeconds));
    replayCpuPerCard_.push_back(perCard(replayed.cpuSeconds));
    const auto perWrite = [&](std::size_t reads) {
        return static_cast<double>(reads) / static_cast<double>(operations);
    };
    programReadsPerWrite_.push_back(perWrite(program.reads));
    replayReadsPerWrite_.push_back(perWrite(replayed.reads));
    if (program.writeCalls >= 0)
        writesPerOperation_.push_back(static_cast<double>(program.writeCalls) /
                                      static_cast<double>(operations));
}

void PrintingFigures::addRows(const Features& f, long cards, Report& report) {
    catDrain_.reset();
    if (!program_.empty()) {
        const std::string what = grouped(static_cast<double>(cards)) + " cards, " +
                                 grouped(static_cast<double>(boxedBytes(cards))) + " bytes, into a FIFO";
        report.rows.push_back(figureRow("card printing: the program, " + what, program_, megabytes));
        report.rows.push_back(
            figureRow("card printing: cat, the same bytes into the same kind of FIFO", cat_, megabytes));
        report.rows.push_back(targetRow(
            "card printing: the program / cat", ratio_, [](double v) { return fixed(v, 3); }, "≥ 0.5",
            [](double v) { return v >= 0.5; }));
        report.rows.push_back(
            figureRow("card printing: time per card, the program", programPerCard_, microseconds));
        report.rows.push_back(
            figureRow("card printing: time per card, the program's writes replayed (one write per operation)",
                      replayPerCard_, microseconds));
        report.rows.push_back(targetRow(
            "card printing: the program / its writes replayed", replayRatio_,
            [](double v) { return fixed(v, 3); }, "≤ 1.2", [](double v) { return v <= 1.2; }));
        report.rows.push_back(figureRow("card printing: the program, from Enter to the last byte", fromEnter_,
                                        megabytes, true));
        report.rows.push_back(figureRow("card printing: CPU time per card, the program", programCpuPerCard_,
                                        microseconds, true));
        report.rows.push_back(figureRow("card printing: CPU time per card, the program's writes replayed",
                                        replayCpuPerCard_, microseconds, true));
        const auto ratio = [](double v) { return fixed(v, 3); };
        report.rows.push_back(figureRow("card printing: reads of the FIFO's reader per write, the program",
                                        programReadsPerWrite_, ratio, true));
        report.rows.push_back(
            figureRow("card printing: reads of the FIFO's reader per write, the program's writes replayed",
                      replayReadsPerWrite_, ratio, true));
        if (!writesPerOperation_.empty())
            report.rows.push_back(figureRow(
                "card printing: the program's write calls per printer operation", writesPerOperation_,
                [](double v) { return fixed(v, 3); }, true));
        return;
    }
    const char* why = f.cards ? "not measured" : "pending";
    report.rows.push_back({"card printing: the program / cat", why, "", "≥ 0.5", why});
    report.rows.push_back({"card printing: the program / its writes replayed", why, "", "≤ 1.2", why});
    report.notes.push_back(
        !f.cards
            ? "Card printing is not in this build yet (key \"P\" asks for no count): its "
              "figures are pending."
            : "The printer of this build (" CALLORA_BENCH_PRINTER
              ") is not a FIFO the benchmark "
              "may use: card printing is not measured. bench/run builds with "
              "CALLORA_PRINTER_DEVICE=/tmp/callora-bench-printer-XXXXXX, a name of its own for every run.");
}

void printingFloorBench(const Features& f, const Options& o, Printer& printer, Report& report) {
    const std::string what = "card printing drained by cat";
    if (!f.cards || !printer.drain) {
        const char* why = f.cards ? "not measured" : "pending";
        report.rows.push_back(
            {what + ": the program / its writes replayed without blocking", why, "", "≤ 1.1", why});
        return;
    }
    const int rounds = 2 * o.runs + 1;
    progress(what + ": " + grouped(static_cast<double>(o.cards)) + " cards, " + std::to_string(rounds) +
             " rounds of the program and its writes replayed ...");
    auto s = launch();
    toBoard(*s);
    // Writer and reader on one CPU, the idlest one now: left to the scheduler, the two land on the
    // same CPU or on two, run by run, and the time per card doubles or halves with it.
    std::vector<int> allowed;
    if (cpu_set_t all; sched_getaffinity(0, sizeof all, &all) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
    const int cpu = quietestCpu(allowed);
    const std::string placement = cpu >= 0 ? "writer and reader on CPU " + std::to_string(cpu)
                                           : "writer and reader where the scheduler puts them";
    pinProcess(s->pid(), cpu);
    // A first run read by the benchmark's own reader: the writes to replay.
    std::string bytes;
    printCards(*s, *printer.drain, o.cards, bytes);
    const std::vector<std::string_view> writes = operationWrites(bytes);

    char pattern[] = "/tmp/callora-bench-floor-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw BenchError(std::string("mkdtemp: ") + std::strerror(errno));
    const std::string dir = pattern;
    // Removed after the FIFO in it (destroyed in the reverse order), also after a failure.
    struct MadeDirectory {
        std::string path;
        ~MadeDirectory() { rmdir(path.c_str()); }
    } madeDirectory{dir};
    const std::string fifo = dir + "/fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) throw BenchError("mkfifo " + fifo + ": " + std::strerror(errno));
    MadeFile madeFifo(fifo);

    std::vector<double> program, blocking, nonBlocking, ratio, blockingRatio, pollRatio;
    const auto perCard = [&](double seconds) { return seconds / static_cast<double>(o.cards); };
    for (int r = 0; r < rounds; ++r) {
        const double p = printThroughCat(*s, printer, o.cards, cpu);
        const double b = replayThroughCat(writes, fifo, false, cpu);
        const double n = replayThroughCat(writes, fifo, true, cpu);
        program.push_back(perCard(p));
        blocking.push_back(perCard(b));
        nonBlocking.push_back(perCard(n));
        ratio.push_back(p / n);
        blockingRatio.push_back(p / b);
        pollRatio.push_back(n / b);
    }
    send(*s, "e");
    require(s->waitFor([&] { return playAnotherShown(*s); }, "play another?"), "key e");
    send(*s, "n");
    s->waitExit();

    const std::string pinned = " (" + placement + ")";
    report.rows.push_back(
        figureRow(what + ": time per card, the program (Enter to the menu)" + pinned, program, microseconds));
    report.rows.push_back(figureRow(
        what +
            ": time per card, its writes replayed without blocking, waiting in poll (first write to last)" +
            pinned,
        nonBlocking, microseconds));
    report.rows.push_back(targetRow(
        what + ": the program / its writes replayed without blocking" + pinned, ratio,
        [](double v) { return fixed(v, 3); }, "≤ 1.1", [](double v) { return v <= 1.1; }));
    report.rows.push_back(figureRow(what + ": time per card, its writes replayed, blocking" + pinned,
                                    blocking, microseconds, true));
    report.rows.push_back(figureRow(
        what + ": the program / its writes replayed, blocking", blockingRatio,
        [](double v) { return fixed(v, 3); }, true));
    report.rows.push_back(figureRow(
        what + ": the replay without blocking / the blocking one", pollRatio,
        [](double v) { return fixed(v, 3); }, true));
    report.notes.push_back(what + ": " + std::to_string(rounds) + " rounds of " +
                           grouped(static_cast<double>(o.cards)) +
                           " cards, each the program, then its writes replayed blocking, then without "
                           "blocking, " +
                           placement +
                           " (the program, cat and the replaying child held there with sched_setaffinity); "
                           "the spread is that of the rounds.");
}

}  // namespace bench
