#include "ServeOutbox.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>

// The thread starts in this list, so worker_ is the last member: run() finds all the others made.
Outbox::Outbox(JobDestination& destination, JobDestination* keep, std::chrono::milliseconds retry, Log log)
    : destination_(destination), keep_(keep), retry_(retry), log_(std::move(log)), worker_([this] {
          run();
      }) {}

Outbox::~Outbox() {
    close();
}

void Outbox::post(DrawnJob job, bool leftOver) {
    {
        const std::lock_guard lock(mutex_);
        if (closing_) return;
        posted_.push_back(Posted{nextNumber_++, std::chrono::system_clock::now(), std::move(job), leftOver});
    }
    wake_.notify_one();
}

std::size_t Outbox::close() {
    {
        const std::lock_guard lock(mutex_);
        // Only the first close() sets the time, so the destructor's call after an explicit one
        // does not move it.
        if (!closing_) closed_ = std::chrono::steady_clock::now();
        closing_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
    // After the join the worker no longer touches lost_, so it is read without the lock.
    return lost_;
}

void Outbox::run() {
    try {
        destination_.prepare();
    } catch (const std::exception& failure) {
        log_(std::string("cannot ask the destination: ") + failure.what());
    } catch (...) {
        log_("cannot ask the destination");
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto somethingToDo = [this] { return closing_ || !posted_.empty(); };
        if (waiting_.empty())
            wake_.wait(lock, somethingToDo);
        else
            wake_.wait_for(lock, retry_, somethingToDo);
        std::deque<Posted> posted = std::exchange(posted_, {});
        const bool last = closing_;
        const auto closed = closed_;
        lock.unlock();

        for (Posted& p : posted) take(p);
        for (auto it = waiting_.begin(); it != waiting_.end();)
            it = tryToDeliver(*it, last ? std::optional{closed} : std::nullopt) ? waiting_.erase(it) : it + 1;

        if (last) {
            for (const Waiting& w : waiting_) {
                if (w.path.empty()) {
                    log_(title(w.job) + ": " + w.reason +
                         "; lost: the service stopped before it could be delivered");
                    ++lost_;
                } else {
                    log_(title(w.job) + ": " + w.reason + "; left in " + w.path + " for the next start");
                }
            }
            waiting_.clear();
            return;
        }
        lock.lock();
    }
}

void Outbox::take(Posted& posted) {
    FinishedJob job;
    job.number = posted.number;
    job.ended = posted.ended;
    job.pages = posted.job.pages;
    job.paper = posted.job.paper;
    job.cards = posted.job.cards;
    job.name = posted.job.name;
    job.mayBeThere = posted.leftOver;
    job.pdf = std::move(posted.job.pdf);
    if (!job.pdf) {
        log_(title(job) + ": " + posted.job.failure + "; lost");
        ++lost_;
        return;
    }
    waiting_.push_back(Waiting{std::move(job), std::move(posted.job.path), {}});
}

Handover Outbox::attempt(JobDestination& destination, const FinishedJob& job) {
    // A failure inside a destination is that job's failure: the job stays, and so does the service.
    try {
        return destination.deliver(job);
    } catch (const std::exception& failure) {
        return {false, std::string("failed: ") + failure.what()};
    } catch (...) {
        return {false, "failed for a reason unknown"};
    }
}

bool Outbox::tryToDeliver(Waiting& waiting, std::optional<std::chrono::steady_clock::time_point> closed) {
    const bool last = closed.has_value();
    const auto now = std::chrono::steady_clock::now();
    Handover sent;
    if (last && silent_ && silentSince_ + kLastTries > *closed) {
        // While the service stops, a destination that gave no answer just now is not asked again:
        // its answer stands for the jobs after it.
        sent = *silent_;
    } else if (last && now - *closed >= kLastTries) {
        sent = {false, "not tried again: the service stopped", false};
    } else {
        sent = attempt(destination_, waiting.job);
        if (sent.unanswered) {
            silent_ = sent;
            silentSince_ = std::chrono::steady_clock::now();
        } else {
            silent_.reset();
        }
    }
    // Delivered or kept, the job's spool file is no longer needed.
    const auto done = [&waiting] {
        if (!waiting.path.empty()) ::unlink(waiting.path.c_str());
        return true;
    };
    if (sent.done) {
        log_(title(waiting.job) + ": " + sent.text);
        return done();
    }
    // The attempt may have got as far as the destination having the job.
    waiting.job.mayBeThere = true;
    std::string reason = sent.text;
    if (keep_ && sent.refused) {
        const Handover kept = attempt(*keep_, waiting.job);
        if (kept.done) {
            log_(title(waiting.job) + ": " + sent.text + "; " + kept.text + " instead");
            return done();
        }
        reason += "; " + kept.text;
    }
    if (!last && reason != waiting.reason) {
        char every[32];
        std::snprintf(every, sizeof every, "%g", static_cast<double>(retry_.count()) / 1000.0);
        log_(title(waiting.job) + ": " + reason + "; kept and tried again every " + every + " s");
    }
    waiting.reason = std::move(reason);
    return false;
}

std::string Outbox::title(const FinishedJob& job) const {
    if (job.pages < 0)
        return "job " + std::to_string(job.number) + " (left by an earlier run, " + job.name + ")";
    return "job " + std::to_string(job.number) + " (" + std::to_string(job.pages) +
           (job.pages == 1 ? " page, " : " pages, ") + job.paper +
           (job.cards.empty() ? "" : ", " + job.cards) + ")";
}
