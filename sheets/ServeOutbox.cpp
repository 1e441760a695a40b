#include "ServeOutbox.h"

#include <cstdio>
#include <utility>

Outbox::Outbox(PaperSize paper, JobDestination& destination, JobDestination* keep,
               std::chrono::milliseconds retry, Log log)
    : paper_(std::move(paper)),
      destination_(destination),
      keep_(keep),
      retry_(retry),
      log_(std::move(log)),
      worker_([this] { run(); }) {}

Outbox::~Outbox() {
    close();
}

void Outbox::post(std::string stream) {
    {
        const std::lock_guard lock(mutex_);
        if (closing_) return;
        posted_.push_back(Posted{nextNumber_++, std::chrono::system_clock::now(), std::move(stream)});
    }
    wake_.notify_one();
}

std::size_t Outbox::close() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
    return lost_;
}

void Outbox::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto somethingToDo = [this] { return closing_ || !posted_.empty(); };
        if (waiting_.empty())
            wake_.wait(lock, somethingToDo);
        else
            wake_.wait_for(lock, retry_, somethingToDo);
        std::deque<Posted> posted = std::exchange(posted_, {});
        const bool last = closing_;
        lock.unlock();

        for (const Posted& p : posted) render(p);
        for (auto it = waiting_.begin(); it != waiting_.end();)
            it = tryToDeliver(*it, last) ? waiting_.erase(it) : it + 1;

        if (last) {
            for (const Waiting& w : waiting_)
                log_(title(w.job) + ": " + w.reason +
                     "; lost: the service stopped before it could be delivered");
            lost_ = waiting_.size();
            waiting_.clear();
            return;
        }
        lock.lock();
    }
}

void Outbox::render(const Posted& posted) {
    FinishedJob job;
    job.number = posted.number;
    job.ended = posted.ended;
    SheetRenderer renderer(paper_, [&job](const unsigned char* data, std::size_t size) {
        job.pdf.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    renderer.feed(posted.stream);
    renderer.finish();
    job.pages = renderer.pages();
    if (job.pages == 0) {
        log_("job " + std::to_string(job.number) + ": nothing to print (" +
             std::to_string(posted.stream.size()) + " bytes without a page)");
        return;
    }
    waiting_.push_back(Waiting{std::move(job), {}});
}

bool Outbox::tryToDeliver(Waiting& waiting, bool last) {
    const Handover sent = destination_.deliver(waiting.job);
    if (sent.done) {
        log_(title(waiting.job) + ": " + sent.text);
        return true;
    }
    std::string reason = sent.text;
    if (keep_) {
        const Handover kept = keep_->deliver(waiting.job);
        if (kept.done) {
            log_(title(waiting.job) + ": " + sent.text + "; " + kept.text + " instead");
            return true;
        }
        reason += "; " + kept.text;
    }
    if (!last && reason != waiting.reason) {
        char every[32];
        std::snprintf(every, sizeof every, "%g", static_cast<double>(retry_.count()) / 1000.0);
        log_(title(waiting.job) + ": " + reason + "; kept in memory and tried again every " + every + " s");
    }
    waiting.reason = std::move(reason);
    return false;
}

std::string Outbox::title(const FinishedJob& job) const {
    return "job " + std::to_string(job.number) + " (" + std::to_string(job.pages) +
           (job.pages == 1 ? " page)" : " pages)");
}
