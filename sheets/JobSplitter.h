// The printer FIFO carries one endless stream: the caller keeps its printer open for a whole session
// and prints any number of card runs into it. A run ends with a form feed, and a stream that stays
// quiet for a while after one has finished its job. The splitter only keeps the time: the bytes go on
// to be drawn as they arrive.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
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
    // Ends the job in progress once it is finished by `now`, and says how many bytes it had.
    std::optional<std::size_t> takeDue(Clock::time_point now);
    // Ends the job in progress as it stands (the writer went away, or the service stops), and says
    // how many bytes it had; nothing if no byte has come since the last job.
    std::optional<std::size_t> takeAll();

   private:
    std::chrono::milliseconds quiet_;
    std::size_t job_ = 0;  // bytes of the job in progress
    bool afterFormFeed_ = false;
    Clock::time_point last_{};
};
