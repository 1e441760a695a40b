// Serving the printer FIFO. The caller keeps its printer open for a whole session, so the FIFO
// carries one stream with any number of printing runs; a caller that ends and a new one that starts
// are both picked up, and the service never spins while nobody writes.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>

#include "ServeOutbox.h"

// SIGTERM and SIGINT ask the service to stop. From the making of an object of this class to the end
// of the program they are held back, and while it lives they arrive on a descriptor that the FIFO
// wait watches, so a stop is seen even while the FIFO is never idle. Make it before any thread, so
// the threads inherit the held-back mask.
class StopSignals {
   public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable when a stop signal has come.
    int fd() const { return fd_; }
    // Whether a stop signal has come.
    bool requested();

   private:
    int fd_ = -1;
    bool requested_ = false;
};

// Reads the FIFO at `path` until a stop is requested, and posts every job to `outbox`: a job ends
// when the stream has been quiet for `quiet` after a form feed, when the writer goes away, and when
// the service stops. `ready` is logged once the FIFO is open. Returns false, after posting what it
// had, when the FIFO cannot be opened or read.
bool serveFifo(const std::string& path, std::chrono::milliseconds quiet, Outbox& outbox, StopSignals& stop,
               const Outbox::Log& log, const std::string& ready);
