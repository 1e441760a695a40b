// Serving the printer FIFO. The caller keeps its printer open for a whole session, so the FIFO
// carries one stream with any number of printing runs; a caller that ends and a new one that starts
// are both picked up, and the service never spins while nobody writes.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "ServeOutbox.h"
#include "StopSignals.h"

// How the jobs read from the FIFO are drawn: the paper of a job that begins now, and where its PDF is
// spooled.
struct JobDrafting {
    std::function<PaperSize()> paper;
    std::string spoolDirectory;
};

// The system calls the FIFO is waited for and read with; the tests put failing ones in.
struct FifoCalls {
    int (*poll)(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) = ::ppoll;
    ssize_t (*read)(int fd, void* buffer, std::size_t size) = ::read;
};

// Reads the FIFO at `path` until a stop is requested, draws each job as it arrives and posts it to
// `outbox`: a job ends when the stream has been quiet for `quiet` after a form feed, when the
// writer goes away, and when the service stops. A run on which nothing is printed is no job. A FIFO
// that is not there is made (mode 0660) and removed again at the end. `ready` is logged once the
// FIFO is open. Returns false, after posting what it had, when the FIFO cannot be made, opened or
// read.
bool serveFifo(const std::string& path, std::chrono::milliseconds quiet, const JobDrafting& drafting,
               Outbox& outbox, StopSignals& stop, const Outbox::Log& log, const std::string& ready,
               const FifoCalls& calls = {});
