#include "Measures.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void execArgv(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

namespace {

std::optional<std::string> readWhole(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number after "name:" in a /proc status text, or -1.
long statusField(const std::string& status, const std::string& name) {
    // The leading newline ties the match to the start of a line; without it
    // "voluntary_ctxt_switches" would also be found inside "nonvoluntary_ctxt_switches".
    const auto at = status.find("\n" + name + ":");
    if (at == std::string::npos) return -1;
    return std::strtol(status.c_str() + at + name.size() + 2, nullptr, 10);
}

// Clock times pass between threads as plain integers in first_ and last_; fromTicks turns them
// back.
std::int64_t ticks(Clock::time_point t) {
    return t.time_since_epoch().count();
}
Clock::time_point fromTicks(std::int64_t n) {
    return Clock::time_point(Clock::duration(n));
}

}  // namespace

double threadsCpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        if (const auto schedstat = readWhole(task.path().string() + "/schedstat"))
            seconds += std::strtod(schedstat->c_str(), nullptr) / 1e9;
    }
    return seconds;
}

std::optional<ProcessSample> sampleProcess(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/";
    const auto status = readWhole(dir + "status");
    const auto stat = readWhole(dir + "stat");
    // A process that has gone, or goes between the two reads, gives no sample rather than a
    // half-filled one.
    if (!status || !stat) return std::nullopt;
    ProcessSample sample;
    sample.voluntarySwitches = statusField(*status, "voluntary_ctxt_switches");
    sample.involuntarySwitches = statusField(*status, "nonvoluntary_ctxt_switches");
    sample.peakResidentKiB = statusField(*status, "VmHWM");
    sample.residentKiB = statusField(*status, "VmRSS");
    // The newline put in front lets statusField match a field on the first line too.
    if (const auto io = readWhole(dir + "io")) sample.writeCalls = statusField("\n" + *io, "syscw");

    // stat: "pid (comm) state ..." with utime and stime the 14th and 15th fields; comm may hold blanks.
    std::istringstream fields(stat->substr(stat->rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Counting starts at 3 because the text was cut after the last ")": in "42 (a b) S 1 ..." the
    // first field read is "S", the third of the line.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::stol(field);
        if (n == 15) stime = std::stol(field);
    }
    sample.tickCpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));

    // schedstat: time on a CPU and time waiting for one, in nanoseconds (the program has a single
    // thread).
    if (const auto schedstat = readWhole(dir + "schedstat")) {
        char* end = nullptr;
        // strtod leaves `end` just past the first number, which is where the next line reads the
        // second.
        sample.cpuSeconds = std::strtod(schedstat->c_str(), &end) / 1e9;
        sample.runQueueSeconds = std::strtod(end, nullptr) / 1e9;
    } else
        sample.cpuSeconds = sample.tickCpuSeconds;
    return sample;
}

// Takes its own copy because it sorts. An empty list returns with count 0 and the other figures at
// their defaults.
Summary summarise(std::vector<double> samples) {
    Summary s;
    s.count = samples.size();
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    s.min = samples.front();
    s.max = samples.back();
    s.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    // Nearest rank: the smallest sample with at least 99 % of the samples at or below it.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    // With 150 samples the rank is ceil(148.5) = 149, so index 148, the second largest. Below 100
    // samples the rank equals the count and p99 is the maximum.
    s.p99 = samples[std::max<std::size_t>(rank, 1) - 1];
    return s;
}

MachineInfo machineInfo() {
    MachineInfo info;
    info.onlineCpus = static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN));
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can hold fewer CPUs than are online, for instance after the process has
    // been pinned.
    if (sched_getaffinity(0, sizeof set, &set) == 0) info.usableCpus = static_cast<unsigned>(CPU_COUNT(&set));
    if (const auto cpuinfo = readWhole("/proc/cpuinfo")) {
        const auto at = cpuinfo->find("model name");
        if (at != std::string::npos) {
            const auto colon = cpuinfo->find(':', at);
            const auto end = cpuinfo->find('\n', colon);
            info.cpuModel = cpuinfo->substr(colon + 2, end - colon - 2);
        }
    }
    utsname names{};
    if (uname(&names) == 0) info.kernel = std::string(names.sysname) + " " + names.release;
    return info;
}

MachineLoad machineLoad() {
    MachineLoad load;
    if (const auto avg = readWhole("/proc/loadavg")) load.loadAverage = std::strtod(avg->c_str(), nullptr);
    if (const auto stat = readWhole("/proc/stat")) {
        // "cpu  user nice system idle iowait irq softirq steal guest guest_nice"
        std::istringstream line(stat->substr(0, stat->find('\n')));
        std::string label;
        line >> label;
        // Guest time is left unread because the kernel already includes it in user and nice;
        // adding it would count it twice.
        double v[8] = {};
        for (double& x : v) line >> x;
        for (double x : v) load.totalTicks += x;
        load.stealTicks = v[7];
        // For "10 0 5 78 3 1 1 2" the total is 100 and busy is 100 - 78 - 3 - 2 = 17.
        load.busyTicks = load.totalTicks - v[3] - v[4] - v[7];
    }
    return load;
}

namespace {
// Idle ticks (idle + iowait) of each CPU, by CPU number.
std::vector<double> idleTicksPerCpu() {
    std::vector<double> idle;
    std::istringstream stat(readWhole("/proc/stat").value_or(""));
    for (std::string line; std::getline(stat, line);) {
        // Keeps "cpu0", "cpu1" and so on; the summary line has a blank after "cpu" and is skipped.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 ||
            !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        std::istringstream fields(line.substr(3));
        std::size_t cpu = 0;
        double v[5] = {};
        fields >> cpu;
        for (double& x : v) fields >> x;
        // CPU numbers can have gaps when some are offline; the missing ones stay at 0.
        if (idle.size() <= cpu) idle.resize(cpu + 1, 0);
        idle[cpu] = v[3] + v[4];
    }
    return idle;
}
}  // namespace

// Compares idle ticks gained over 300 ms, since the totals since boot say nothing about now. A tie
// keeps the CPU listed first, and -1 means none of `allowed` appeared in both readings.
int quietestCpu(const std::vector<int>& allowed) {
    const std::vector<double> before = idleTicksPerCpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<double> after = idleTicksPerCpu();
    int best = -1;
    double bestIdle = -1;
    for (int cpu : allowed) {
        const auto i = static_cast<std::size_t>(cpu);
        if (i >= before.size() || i >= after.size()) continue;
        if (after[i] - before[i] > bestIdle) {
            bestIdle = after[i] - before[i];
            best = cpu;
        }
    }
    return best;
}

FifoDrain::FifoDrain(const std::string& path, std::size_t expectedBytes) {
    // O_NONBLOCK lets the open succeed before there is a writer, and keeps read() from holding the
    // thread when the FIFO is empty.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("opening " + path + ": " + std::strerror(errno));
    data_.reserve(expectedBytes);
    // Started last, since run() uses fd_ and data_ at once.
    thread_ = std::thread([this] { run(); });
}

FifoDrain::~FifoDrain() {
    stop_ = true;
    // The join comes before the close so that the reader never uses a closed descriptor.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

void FifoDrain::run() {
    std::string buffer(1 << 20, '\0');
    while (!stop_) {
        if (pause_) {
            // This is the answer pause() waits for: it is set only outside the read loop, so no
            // read is under way.
            paused_ = true;
            poll(nullptr, 0, 1);
            continue;
        }
        paused_ = false;
        pollfd fd{fd_, POLLIN, 0};
        // A FIFO whose writer has gone reports POLLHUP until the next writer comes: pause then.
        if (poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN)) {
            if (fd.revents & POLLHUP) poll(nullptr, 0, 1);
            continue;
        }
        while (!pause_) {
            const ssize_t n = read(fd_, buffer.data(), buffer.size());
            if (n <= 0) break;
            // Taken before the lock and the copy, so that neither adds to the arrival time.
            const auto now = ticks(Clock::now());
            {
                std::lock_guard lock(dataMutex_);
                data_.append(buffer.data(), static_cast<std::size_t>(n));
            }
            // Both times are stored before bytes_ grows, so a caller that has seen the count reach
            // its target finds them set.
            if (bytes_ == 0) first_ = now;
            last_ = now;
            bytes_ += static_cast<std::size_t>(n);
            ++reads_;
        }
    }
}

// The reader updates the counters without holding the mutex, so call this between pause() and
// resume().
void FifoDrain::reset() {
    std::lock_guard lock(dataMutex_);
    data_.clear();
    bytes_ = 0;
    reads_ = 0;
    first_ = 0;
    last_ = 0;
}

// The count is checked before the deadline, so bytes already there give true even with a zero
// timeout.
bool FifoDrain::waitForBytes(std::size_t bytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (bytes_ < bytes) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Returns after one whole interval without new bytes, also when none ever came; there is no upper
// limit while they keep coming.
void FifoDrain::waitQuiet(std::chrono::milliseconds quiet) {
    for (;;) {
        const std::size_t before = bytes_;
        std::this_thread::sleep_for(quiet);
        if (bytes_ == before) return;
    }
}

void FifoDrain::pause() {
    pause_ = true;
    while (!paused_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waiting for paused_ to clear keeps a following pause() from taking the old answer for a new one.
void FifoDrain::resume() {
    pause_ = false;
    while (paused_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::size_t FifoDrain::bytes() const {
    return bytes_;
}
std::size_t FifoDrain::reads() const {
    return reads_;
}
// Before any byte has arrived this is the clock's epoch, not a real time.
Clock::time_point FifoDrain::firstByte() const {
    return fromTicks(first_);
}
Clock::time_point FifoDrain::lastByte() const {
    return fromTicks(last_);
}

// The swap empties data_ without copying and leaves the byte and read counts as they are.
std::string FifoDrain::takeData() {
    std::lock_guard lock(dataMutex_);
    std::string out;
    out.swap(data_);
    return out;
}

}  // namespace bench
