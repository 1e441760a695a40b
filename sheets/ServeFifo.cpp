#include "ServeFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "JobSplitter.h"
#include "ServeDraw.h"

namespace {

// Opened without waiting for a writer. A reader opened while no writer is there sees no hang-up
// until a writer has come and gone again, so a new descriptor after each writer keeps the wait
// quiet in between.
int openFifo(const std::string& path, const Outbox::Log& log) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log("cannot open " + path + ": " + std::strerror(errno));
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        log(path + " is not a FIFO");
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class Read { Data, Drained, WriterGone, Failed };

// One read, so a writer that never pauses cannot keep the wait for a stop signal from coming round.
Read readOnce(int fd, std::vector<char>& buffer, const FifoCalls& calls, std::string_view& got) {
    for (;;) {
        const ssize_t n = calls.read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            got = {buffer.data(), static_cast<std::size_t>(n)};
            return Read::Data;
        }
        if (n == 0) return Read::WriterGone;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Drained : Read::Failed;
    }
}

// The FIFO, made for the service when it is not there and removed again when the service ends, if
// it is still the one that was made.
class OwnFifo {
   public:
    OwnFifo(const std::string& path, const Outbox::Log& log) : path_(path) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT) {
            ok_ = true;
            return;
        }
        // The mode as asked, whatever the umask.
        if (::mkfifo(path.c_str(), 0600) != 0 || ::chmod(path.c_str(), 0660) != 0 ||
            ::lstat(path.c_str(), &status) != 0) {
            log("cannot make " + path + ": " + std::strerror(errno));
            return;
        }
        made_ = true;
        ok_ = true;
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
    ~OwnFifo() {
        struct stat status {};
        if (made_ && ::lstat(path_.c_str(), &status) == 0 && S_ISFIFO(status.st_mode) &&
            status.st_dev == device_ && status.st_ino == inode_)
            ::unlink(path_.c_str());
    }
    OwnFifo(const OwnFifo&) = delete;
    OwnFifo& operator=(const OwnFifo&) = delete;
    bool ok() const { return ok_; }

   private:
    std::string path_;
    bool ok_ = false;
    bool made_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The lock a writer holds on the FIFO for each printing run. It is probed on a descriptor of the
// service's own (not the one systemd shares), so that a service that ends holding it never leaves
// it held.
class RunLock {
   public:
    explicit RunLock(int fifo) {
        const std::string self = "/proc/self/fd/" + std::to_string(fifo);
        fd_ = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~RunLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    bool usable() const { return fd_ >= 0; }
    // Takes the lock if no writer holds it; a writer that comes for it meanwhile waits.
    bool take() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    void release() { ::flock(fd_, LOCK_UN); }

   private:
    int fd_ = -1;
};

// How many bytes the pipe holds; 0 where it cannot say.
std::size_t pending(int fd) {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

// The job in progress: drawn as its bytes come, from the first one on.
class Jobs {
   public:
    Jobs(std::chrono::milliseconds quiet, const JobDrafting& drafting, Outbox& outbox, const Outbox::Log& log)
        : splitter_(quiet), drafting_(drafting), outbox_(outbox), log_(log) {}

    std::optional<JobSplitter::Clock::time_point> deadline() const { return splitter_.deadline(); }

    // Begins the next job, its files on disk, before its first bytes are read: the paper of a job
    // may take a question to the scheduler, and bytes read from the FIFO are to be on disk at once.
    void ready() {
        if (!drawing_)
            drawing_.emplace(drafting_.paper(), drafting_.places, newJobName(), JobDrawing::kPagesPerJob,
                             drafting_.cards);
    }
    void feed(std::string_view bytes, bool inStream = false) {
        splitter_.feed(bytes, JobSplitter::Clock::now());
        while (!bytes.empty()) {
            ready();
            bytes.remove_prefix(drawing_->feed(bytes, inStream));
            inStream = false;             // what a full job left is written into the next one's
            if (drawing_->full()) end();  // the stream goes on as the next job
        }
    }
    // Takes what the FIFO `fd` holds, at most `most` bytes, straight into the job's stream file,
    // so that a service killed at any moment has every byte it took on disk. `failed` when it
    // cannot (the folder's file system cannot, or the folder failed): then the bytes are read.
    Read take(int fd, std::size_t most, bool& failed) {
        ready();
        for (;;) {
            const ssize_t n = drawing_->spliceFrom(fd, most, taken_);
            if (n > 0) {
                feed(taken_, true);
                return Read::Data;
            }
            if (n == 0) return Read::WriterGone;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Drained;
            failed = true;
            return Read::Failed;
        }
    }
    void endIfDue() {
        if (splitter_.takeDue(JobSplitter::Clock::now())) end();
    }
    void endNow() {
        splitter_.takeAll();
        end();
    }

   private:
    void end() {
        if (!drawing_) return;
        DrawnJob job = drawing_->finish();
        drawing_.reset();
        if (job.bytes == 0 && job.failure.empty()) return;  // begun, but nothing came
        if (job.pages == 0 && job.failure.empty())
            log_("nothing to print (" + std::to_string(job.bytes) + " bytes without a page)");
        else
            outbox_.post(std::move(job));
    }

    std::string taken_;  // the bytes take() moved, as read back: kept, so that it allocates once
    JobSplitter splitter_;
    const JobDrafting& drafting_;
    Outbox& outbox_;
    const Outbox::Log& log_;
    std::optional<JobDrawing> drawing_;
};

timespec until(JobSplitter::Clock::time_point deadline) {
    const auto left = std::max(deadline - JobSplitter::Clock::now(), JobSplitter::Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

}  // namespace

int passedFifo(const std::string& path) {
    const int count = sd_listen_fds(1);
    if (count < 0)
        throw std::system_error(-count, std::generic_category(), "cannot take the descriptors passed");
    if (count == 0) return -1;
    if (count > 1 || sd_is_fifo(SD_LISTEN_FDS_START, path.c_str()) <= 0)
        throw std::runtime_error("the descriptor passed is not the FIFO " + path);
    return SD_LISTEN_FDS_START;
}

bool serveFifo(const std::string& path, int passed, std::chrono::milliseconds quiet,
               const JobDrafting& drafting, Outbox& outbox, StopSignals& stop, const Outbox::Log& log,
               const std::string& ready, const FifoCalls& calls) {
    std::optional<OwnFifo> own;
    int fd = passed;
    if (passed >= 0) {
        // Read without waiting, and not handed on to a child.
        const int flags = ::fcntl(passed, F_GETFL);
        if (flags < 0 || ::fcntl(passed, F_SETFL, flags | O_NONBLOCK) != 0 ||
            ::fcntl(passed, F_SETFD, FD_CLOEXEC) != 0) {
            log("cannot use the descriptor of " + path + ": " + std::strerror(errno));
            return false;
        }
    } else {
        own.emplace(path, log);
        if (!own->ok()) return false;
        fd = openFifo(path, log);
        if (fd < 0) return false;
    }
    RunLock lock{fd};
    if (!lock.usable())
        log("cannot watch the lock of the printing runs on " + path + ": " + std::strerror(errno));
    log(ready);
    Jobs jobs{quiet, drafting, outbox, log};
    std::vector<char> buffer(std::size_t{64} * 1024);
    std::string_view got;
    bool ok = true;
    // A writer has held the run lock since the job in progress last ended: its run ends when it
    // gives the lock up. Until then the lock is looked at again every kRunLockLook.
    bool run = false;
    constexpr auto kRunLockLook = std::chrono::milliseconds{20};
    while (ok && !stop.requested()) {
        std::optional<JobSplitter::Clock::time_point> deadline;
        if (run)
            deadline = JobSplitter::Clock::now() + kRunLockLook;
        else
            deadline = jobs.deadline();
        timespec timeout{};
        if (deadline) timeout = until(*deadline);
        pollfd watched[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const int events = calls.poll(watched, 2, deadline ? &timeout : nullptr, nullptr);
        if (events < 0 && errno != EINTR) {
            log("cannot wait for " + path + ": " + std::strerror(errno));
            ok = false;
        }
        if (events > 0 && watched[0].revents != 0) {
            // A writer's run lock is looked at before its bytes are read: the caller gives it up
            // only once the pipe holds none of its run, so bytes of a run always find it held.
            if (!run && lock.usable()) {
                run = !lock.take();
                if (!run) lock.release();
            }
            if ((watched[0].revents & POLLIN) != 0) jobs.ready();
            bool spliceFailed = !calls.splice || (watched[0].revents & POLLIN) == 0;
            Read read = spliceFailed ? Read::Failed : jobs.take(fd, buffer.size(), spliceFailed);
            if (spliceFailed) {
                read = readOnce(fd, buffer, calls, got);
                if (read == Read::Data) jobs.feed(got);
            }
            if (read == Read::Failed) {
                log("cannot read " + path + ": " + std::strerror(errno));
                ok = false;
            }
            if (read == Read::WriterGone) {
                jobs.endNow();
                run = false;
                // The new descriptor first, so the FIFO always has a reader for the next writer.
                const int next = openFifo(path, log);
                if (fd != passed) ::close(fd);
                fd = next;
                ok = fd >= 0;
            }
        }
        if (ok && run && pending(fd) == 0 && lock.take()) {
            // The run is over. While the lock is the service's no other run can begin: what the pipe
            // holds now (from a writer that gives the lock up without waiting for its bytes to be
            // read) is the end of that run.
            std::string end;
            for (std::size_t left = pending(fd); left > 0;) {
                const ssize_t n = calls.read(fd, buffer.data(), std::min(left, buffer.size()));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                left -= static_cast<std::size_t>(n);
                end.append(buffer.data(), static_cast<std::size_t>(n));
            }
            lock.release();
            jobs.feed(end);
            jobs.endNow();
            run = false;
        }
        if (!run) jobs.endIfDue();
    }
    if (fd >= 0 && fd != passed) {
        // Bytes already in the FIFO belong to the job in progress. A passed FIFO keeps them for
        // the next start of the service.
        for (int i = 0; i < 16 && readOnce(fd, buffer, calls, got) == Read::Data; ++i) jobs.feed(got);
        ::close(fd);
    }
    jobs.endNow();
    return ok;
}
