// Where a finished job goes: a destination takes the job's PDF and says what became of it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Paper.h"
#include "SpoolFile.h"

struct FinishedJob {
    int number = 0;  // 1, 2, ... in the order the jobs ended
    std::chrono::system_clock::time_point ended{};
    std::shared_ptr<const SpoolFile> pdf;
    int pages = 0;        // -1 for a job an earlier run left, not counted again
    std::string paper;    // "a4", "letter", ...
    std::string cards{};  // with a card store: the cards' numbers, or why they have none
    std::string name{};   // unique, the job's name at the spooler: "job-20270104-013012-812-3"
    // The job may have reached the destination already (an earlier run left it, or an attempt
    // failed after the spooler had it): the destination looks for it before it takes it again.
    bool mayBeThere = false;
};

// What became of a job at one destination: where it went, or why it could not go there.
struct Handover {
    bool done = false;
    std::string text;  // "printed on cards as job 12", "cannot write /x/y.pdf: No space left on device"
    // The destination did not answer within its time limit: while the service stops, the jobs
    // after this one are not tried there.
    bool unanswered = false;
    // The destination answered and will not take the job (no such destination, not accepting jobs,
    // too large): it goes to the keep folder rather than waiting.
    bool refused = false;
};

class JobDestination {
   public:
    virtual ~JobDestination() = default;
    // Takes a job, within a time limit of the destination's own. Any thread but one at a time.
    virtual Handover deliver(const FinishedJob& job) = 0;
    // The paper the destination prints on by default, as last seen; nothing where it has none.
    // Any thread.
    virtual std::optional<PaperSize> paper() const { return std::nullopt; }
    // Done once, on the delivery thread, before the first job: what the destination needs to know
    // before it is used, within its time limit.
    virtual void prepare() {}
};
