// What the benchmark reads off a process and the machine, and how it sums up its samples.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to);

// In a child just forked: runs `argv` in its place, found through PATH; exits 127 if it cannot.
[[noreturn]] void execArgv(const std::vector<std::string>& argv);

// A process as /proc shows it at one moment.
struct ProcessSample {
    double cpuSeconds = 0;       // time on a CPU, user and system (schedstat, nanosecond resolution)
    double tickCpuSeconds = 0;   // utime + stime from /proc/PID/stat (clock-tick resolution)
    double runQueueSeconds = 0;  // time it was ready to run but waited for a CPU (schedstat)
    long voluntarySwitches = 0;  // times it went to sleep of its own accord: its wake-ups
    long involuntarySwitches = 0;
    long peakResidentKiB = 0;  // VmHWM
    long residentKiB = 0;      // VmRSS
    long writeCalls = -1;      // write system calls so far (syscw of /proc/PID/io); -1: unreadable
};
// Nothing when the process is gone.
std::optional<ProcessSample> sampleProcess(pid_t pid);
// Time on a CPU of every thread of the process, summed (schedstat of each task, nanosecond
// resolution); 0 when it is gone.
double threadsCpuSeconds(pid_t pid);

// Median, spread and tail of a set of samples.
struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    double p99 = 0;
    std::size_t count = 0;
};
Summary summarise(std::vector<double> samples);

// The machine the figures were taken on.
struct MachineInfo {
    unsigned onlineCpus = 0;
    unsigned usableCpus = 0;  // in this process's affinity mask
    std::string cpuModel;
    std::string kernel;
};
MachineInfo machineInfo();

// How busy the machine is: the load average, and the CPU time of all CPUs as /proc/stat counts it.
struct MachineLoad {
    double loadAverage = 0;  // over the last minute
    double totalTicks = 0;
    double stealTicks = 0;  // taken by the host from this virtual machine
    double busyTicks = 0;   // neither idle nor waiting
};
MachineLoad machineLoad();

// Of the CPUs in `allowed` (CPU numbers), the one that idled most over a short look; -1 if none.
int quietestCpu(const std::vector<int>& allowed);

// Reads a FIFO on a thread of its own for as long as it runs, keeping every byte and the times the
// first and the last of them arrived. Open it before anyone writes: a writer that opens without
// blocking fails while no reader is there.
class FifoDrain {
   public:
    explicit FifoDrain(const std::string& path, std::size_t expectedBytes = 0);
    ~FifoDrain();
    FifoDrain(const FifoDrain&) = delete;
    FifoDrain& operator=(const FifoDrain&) = delete;

    // Forgets what was read so far, for the next measured stream.
    void reset();
    // Waits until `bytes` bytes have arrived or `timeout` passes; true if they did.
    bool waitForBytes(std::size_t bytes, std::chrono::milliseconds timeout);
    // Waits until nothing has arrived for `quiet`.
    void waitQuiet(std::chrono::milliseconds quiet);
    // Stops reading until resume(), so that another reader (cat) drains the FIFO meanwhile.
    void pause();
    void resume();

    std::size_t bytes() const;
    // The reads that returned bytes: how often the reader found something waiting.
    std::size_t reads() const;
    Clock::time_point firstByte() const;
    Clock::time_point lastByte() const;
    // The bytes read since the last reset, handed over; the count and times stay.
    std::string takeData();

   private:
    void run();

    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> pause_{false};
    std::atomic<bool> paused_{false};  // the reader has seen pause_ and reads no more
    std::atomic<std::size_t> bytes_{0};
    std::atomic<std::size_t> reads_{0};
    std::atomic<std::int64_t> first_{0};
    std::atomic<std::int64_t> last_{0};
    std::mutex dataMutex_;
    std::string data_;
};

}  // namespace bench
