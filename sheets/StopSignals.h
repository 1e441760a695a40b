// The signals that stop the service.
#pragma once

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
