// The system's print spooler (CUPS): each job goes to a destination as one PDF document.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "JobDestination.h"

class Spooler : public JobDestination {
   public:
    // An empty name stands for the spooler's default destination, looked up again for every job.
    // Each delivery, from the connection to the scheduler's last answer, takes at most `limit`;
    // a scheduler that does not answer within it is reported as such.
    explicit Spooler(std::string destination, std::chrono::milliseconds limit = std::chrono::seconds{10})
        : destination_(std::move(destination)), limit_(limit) {}
    Handover deliver(const FinishedJob& job) override;
    // The destination's default media, as seen at the last delivery or lookUpPaper(). Until the
    // first lookUpPaper() has ended it waits for it, at most the time limit.
    std::optional<PaperSize> paper() const override;
    // Asks the scheduler for the destination's default media now, within the time limit.
    std::optional<PaperSize> lookUpPaper();
    void prepare() override { lookUpPaper(); }

   private:
    std::string destination_;
    std::chrono::milliseconds limit_;
    mutable std::mutex mutex_;
    mutable std::condition_variable lookedUp_;
    std::optional<PaperSize> paper_;  // guarded by mutex_
    bool looked_ = false;             // guarded by mutex_: the first lookUpPaper() has ended
};
