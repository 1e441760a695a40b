// The printer FIFO carries one endless stream: the caller keeps its printer open for a whole session
// and prints any number of card runs into it. A run ends with a form feed, and a stream that stays
// quiet for a while after one has finished its job.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class JobSplitter {
   public:
    using Clock = std::chrono::steady_clock;

    explicit JobSplitter(std::chrono::milliseconds quiet) : quiet_(quiet) {}

    // The next bytes of the stream, as they arrived at `now`.
    void feed(std::string_view bytes, Clock::time_point now);
    // When the job in progress is finished if nothing more arrives; nothing while there is no job or
    // it has not come to a form feed.
    std::optional<Clock::time_point> deadline() const;
    // The job in progress, once it is finished by `now`.
    std::optional<std::string> takeDue(Clock::time_point now);
    // The job in progress as it stands (the writer went away, or the service stops); nothing if
    // no byte has come since the last job.
    std::optional<std::string> takeAll();

   private:
    std::chrono::milliseconds quiet_;
    std::string job_;
    bool afterFormFeed_ = false;
    Clock::time_point last_{};
};
