// Finished jobs on their way out. Each job is drawn as a PDF and handed to its destination (the
// spooler, or a folder); one the destination does not take goes to the keep folder, and one that
// can go nowhere waits in memory and is tried again, so no card is lost while the service runs.
// The work is done on a thread of its own: the FIFO is read on without pause while a job is drawn
// or the spooler is slow to answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "SheetRenderer.h"

struct FinishedJob {
    int number = 0;  // 1, 2, ... in the order the jobs ended
    std::chrono::system_clock::time_point ended{};
    std::string pdf;
    int pages = 0;
};

// What became of a job at one destination: where it went, or why it could not go there.
struct Handover {
    bool done = false;
    std::string text;  // "printed on cards as job 12", "cannot write /x/y.pdf: No space left on device"
};

class JobDestination {
   public:
    virtual ~JobDestination() = default;
    virtual Handover deliver(const FinishedJob& job) = 0;
};

class Outbox {
   public:
    // Receives one line per event, without the program's name or a line end.
    using Log = std::function<void(const std::string& line)>;

    // `keep` may be null: a job the destination does not take then waits in memory. A job that
    // waits is tried again after `retry`.
    Outbox(PaperSize paper, JobDestination& destination, JobDestination* keep,
           std::chrono::milliseconds retry, Log log);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Takes the card stream of one finished job. Any thread.
    void post(std::string stream);
    // Takes no more jobs: every job still waiting is tried once more, and those that still cannot go
    // anywhere are reported lost. Returns how many were lost.
    std::size_t close();

   private:
    struct Waiting {
        FinishedJob job;
        std::string reason;  // why the last attempt failed, reported once for each new reason
    };
    struct Posted {
        int number;
        std::chrono::system_clock::time_point ended;
        std::string stream;
    };

    void run();
    void render(const Posted& posted);
    bool tryToDeliver(Waiting& waiting, bool last);
    std::string title(const FinishedJob& job) const;

    PaperSize paper_;
    JobDestination& destination_;
    JobDestination* keep_;
    std::chrono::milliseconds retry_;
    Log log_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Posted> posted_;  // guarded by mutex_
    bool closing_ = false;       // guarded by mutex_
    int nextNumber_ = 1;         // guarded by mutex_

    std::deque<Waiting> waiting_;  // the worker's own
    std::size_t lost_ = 0;         // the worker's own until it has ended
    std::thread worker_;
};
