/*
 * Copies a job's PDF into a part file in the target directory, syncs and closes it, and only then
 * gives it a final name. The part file lies in the same directory because a rename cannot cross
 * file systems. Every failure after it was opened removes it and returns the reason as text.
 */
#include "JobFolder.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

std::string stem(std::chrono::system_clock::time_point ended) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(ended);
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[32];
    std::strftime(name, sizeof name, "cards-%Y%m%d-%H%M%S", &local);
    return name;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

Handover failed(const std::string& what, int error) {
    return {false, what + ": " + std::strerror(error)};
}

}  // namespace

int JobFolder::renameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

Handover JobFolder::deliver(const FinishedJob& job) {
    // Written under a hidden name first, then given its own name in one step.
    const std::string part =
        directory_ + "/.cards-" + std::to_string(::getpid()) + "-" + std::to_string(job.number) + ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A part file with this process id and job number can be left from an earlier run. It is
    // removed and the open tried once more; O_EXCL still refuses a file that appears in between.
    if (fd < 0 && errno == EEXIST && ::unlink(part.c_str()) == 0)
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return failed("cannot write in " + directory_, errno);

    int error = 0;
    const bool copied = job.pdf && job.pdf->forEachPiece([fd](const char* data, std::size_t size) {
        return writeAll(fd, {data, size});
    });
    if (!job.pdf) errno = EINVAL;
    // If the copy failed, fsync is not called, so errno still holds the reason from writeAll or
    // the EINVAL set above.
    if (!copied || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(part.c_str());
        return failed("cannot write in " + directory_, error);
    }

    const std::string base = directory_ + "/" + stem(job.ended);
    // Tries base.pdf, base-2.pdf, base-3.pdf and so on until a name is free. The rename itself
    // tells whether it is, so no other process can take the name between a check and its use.
    for (int n = 1;; ++n) {
        const std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".pdf";
        if (rename_(part.c_str(), name.c_str()) == 0) return {true, "written to " + name};
        if (errno == EEXIST) continue;
        // A file system that cannot rename without replacing can still link a second name.
        if (errno == EINVAL && ::link(part.c_str(), name.c_str()) == 0) {
            ::unlink(part.c_str());
            return {true, "written to " + name};
        }
        // Here errno may come from link, which also refuses a name already taken.
        if (errno == EEXIST) continue;
        error = errno;
        ::unlink(part.c_str());
        return failed("cannot write " + name, error);
    }
}
