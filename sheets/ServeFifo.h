// Serving the printer FIFO. The caller keeps its printer open for a whole session, so the FIFO
// carries one stream with any number of printing runs; a caller that ends and a new one that starts
// are both picked up, and the service never spins while nobody writes. Under systemd the FIFO is
// made and held open by a socket unit and passed to the service, so that a restart of the service
// never takes the printer away from a caller: what is written meanwhile waits in the pipe.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "ServeOutbox.h"
#include "StopSignals.h"

// How the jobs read from the FIFO are drawn: the paper of a job that begins now, and the spool
// folders its stream and PDF are kept in until it is delivered.
struct JobDrafting {
    std::function<PaperSize()> paper;
    SpoolPlaces places;
    const CardStore* cards = nullptr;  // where the cards are numbered and kept, if anywhere
};

// The system calls the FIFO is waited for and read with; the tests put failing ones in.
struct FifoCalls {
    int (*poll)(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) = ::ppoll;
    ssize_t (*read)(int fd, void* buffer, std::size_t size) = ::read;
    // Moves the FIFO's bytes into the job's stream file; without it they are read.
    bool splice = true;
};

// The descriptor of the FIFO at `path` that systemd passed to this process (LISTEN_FDS,
// LISTEN_PID), -1 when none was passed; the variables are removed, so that no child takes them for
// its own. Throws when what was passed is not that FIFO.
int passedFifo(const std::string& path);

// Reads the FIFO at `path` until a stop is requested, draws each job as it arrives and posts it to
// `outbox`. A writer that takes the lock of a printing run (an exclusive flock on the FIFO, as the
// caller does for each run) has its run as one job, ended when it gives the lock up and the pipe
// holds no more of it; for a writer that takes no lock a job ends when the stream has been quiet
// for `quiet` after a form feed. A job also ends when the writer goes away and when the service
// stops. A run on which nothing is printed is no job. `passed` is the FIFO's descriptor as systemd
// passed it, or -1: then the FIFO is opened by its path, and one that is not there is made (mode
// 0660) and removed again at the end. A passed FIFO is left as it is at a stop, the bytes not yet
// read still in it for the next start. `ready` is logged once the FIFO is open. Returns false,
// after posting what it had, when the FIFO cannot be made, opened or read.
bool serveFifo(const std::string& path, int passed, std::chrono::milliseconds quiet,
               const JobDrafting& drafting, Outbox& outbox, StopSignals& stop, const Outbox::Log& log,
               const std::string& ready, const FifoCalls& calls = {});
