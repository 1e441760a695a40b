// Finished jobs on their way out. Each job, drawn as a PDF in a spool file, is handed to its
// destination (the spooler, or a folder); one the destination refuses goes to the keep folder, and
// one that cannot go there now waits and is tried again. A job's spool file is removed once the
// job is delivered or kept; one still waiting when the service stops stays for the next start. The work is
// done on a thread of its own: the FIFO is read on without pause while the spooler is slow to answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "JobDestination.h"
#include "ServeDraw.h"

class Outbox {
   public:
    // Receives one line per event, without the program's name or a line end.
    using Log = std::function<void(const std::string& line)>;

    // When the service stops, the jobs still waiting are tried once more for at most this long;
    // those left stay in their spool files. With each delivery's own time limit, a stop
    // takes no longer than this and two such limits.
    static constexpr std::chrono::seconds kLastTries{8};

    // `keep` may be null: a job the destination does not take then waits. A job that waits is
    // tried again after `retry`.
    Outbox(JobDestination& destination, JobDestination* keep, std::chrono::milliseconds retry, Log log);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Takes one finished job; `leftOver` for one an earlier run left. Any thread.
    void post(DrawnJob job, bool leftOver = false);
    // Takes no more jobs: every job still waiting is tried once more, within kLastTries, and those
    // that still cannot go anywhere are left in their spool files. Returns how many jobs were lost:
    // those that could not be drawn, and those waiting without a spool file of their own.
    std::size_t close();

   private:
    struct Waiting {
        FinishedJob job;
        std::string path;    // of its spool file
        std::string reason;  // why the last attempt failed, reported once for each new reason
    };
    struct Posted {
        int number;
        std::chrono::system_clock::time_point ended;
        DrawnJob job;
        bool leftOver;
    };

    void run();
    void take(Posted& posted);
    bool tryToDeliver(Waiting& waiting, std::optional<std::chrono::steady_clock::time_point> closed);
    Handover attempt(JobDestination& destination, const FinishedJob& job);
    std::string title(const FinishedJob& job) const;

    JobDestination& destination_;
    JobDestination* keep_;
    std::chrono::milliseconds retry_;
    Log log_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Posted> posted_;                     // guarded by mutex_
    bool closing_ = false;                          // guarded by mutex_
    std::chrono::steady_clock::time_point closed_;  // guarded by mutex_; when close() came
    int nextNumber_ = 1;                            // guarded by mutex_

    std::deque<Waiting> waiting_;  // the worker's own
    // The worker's own: the destination's last answer, when it gave none, and when that was.
    std::optional<Handover> silent_;
    std::chrono::steady_clock::time_point silentSince_;
    std::size_t lost_ = 0;  // the worker's own until it has ended
    std::thread worker_;
};
