#include "JobSplitter.h"

#include <utility>

void JobSplitter::feed(std::string_view bytes, Clock::time_point now) {
    if (bytes.empty()) return;
    job_ += bytes.size();
    last_ = now;
    // The line end that follows a form feed leaves the job where the form feed put it.
    const std::size_t last = bytes.find_last_not_of("\r\n");
    if (last != std::string_view::npos) afterFormFeed_ = bytes[last] == '\x0c';
}

std::optional<JobSplitter::Clock::time_point> JobSplitter::deadline() const {
    if (job_ == 0 || !afterFormFeed_) return std::nullopt;
    return last_ + quiet_;
}

std::optional<std::size_t> JobSplitter::takeDue(Clock::time_point now) {
    const auto due = deadline();
    if (!due || now < *due) return std::nullopt;
    return takeAll();
}

std::optional<std::size_t> JobSplitter::takeAll() {
    if (job_ == 0) return std::nullopt;
    afterFormFeed_ = false;
    return std::exchange(job_, 0);
}
