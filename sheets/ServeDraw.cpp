#include "ServeDraw.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

constexpr std::size_t kPiece = std::size_t{64} * 1024;

std::string streamPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".cards";
}
std::string partPath(const std::string& folder, const std::string& name) {
    return folder + "/." + name + ".pdf.part";
}
std::string pdfPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".pdf";
}

// Writes every byte, adding each one written to `written`; errno says why it stopped.
bool writeAll(int fd, std::string_view bytes, std::uint64_t& written) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Hands the first `size` bytes of the file to `take` in pieces; errno says why it stopped early.
template <typename Take>
bool forEachPiece(int fd, std::uint64_t size, Take take) {
    std::string piece(kPiece, '\0');
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
        const ssize_t got = ::pread(fd, piece.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        if (!take(std::string_view(piece.data(), static_cast<std::size_t>(got)))) return false;
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

// A name for the job in the card store that no other job of any companion has: when and by which
// process it was begun, and its place among that process's jobs.
std::string storedJobName() {
    static std::atomic<unsigned long> jobs{0};
    return utcText(std::chrono::system_clock::now()) + " callora-sheets " + std::to_string(::getpid()) +
           " job " + std::to_string(++jobs);
}

std::string newJobName() {
    static std::atomic<int> count{0};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "job-%Y%m%d-%H%M%S-", &local);
    return stamp + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

JobDrawing::JobDrawing(const PaperSize& paper, const SpoolPlaces& places, std::string name, int pagesPerJob,
                       const CardStore* cards)
    : paper_(paper),
      places_(places),
      name_(std::move(name)),
      pagesPerJob_(pagesPerJob),
      cards_(cards),
      storedName_(cards ? storedJobName() : std::string()) {
    moveTo(0, {}, "");
}

void JobDrawing::draw(std::string_view bytes) {
    if (renderer_) renderer_->feed(bytes);
    if (numbered_) numbered_->feed(bytes);
}

void JobDrawing::dropDrawing() {
    renderer_.reset();
    numbered_.reset();
}

JobDrawing::~JobDrawing() {
    // A job not finished stays on disk, its stream found again at the next start.
    dropDrawing();
    if (stream_ >= 0) ::close(stream_);
}

std::string JobDrawing::file(const std::string& suffix) const {
    return places_.folders[place_] + "/" + name_ + suffix;
}

bool JobDrawing::moveTo(std::size_t from, std::string_view extra, const std::string& why) {
    std::string reasons = why;
    const int old = stream_;
    const std::uint64_t oldBytes = streamBytes_;
    for (std::size_t p = from; p < places_.folders.size(); ++p) {
        const std::string& folder = places_.folders[p];
        const std::string stream = streamPath(folder, name_);
        const std::string part = partPath(folder, name_);
        auto note = [&](int error) {
            reasons += (reasons.empty() ? "" : "; ") + std::string("cannot draw it in ") + folder + ": " +
                       std::strerror(error);
        };
        const int fd = ::open(stream.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd < 0) {
            note(errno);
            continue;
        }
        // The stream so far, then the bytes not yet in it.
        std::uint64_t written = 0;
        const bool copied =
            (old < 0 || forEachPiece(old, oldBytes,
                                     [&](std::string_view piece) { return writeAll(fd, piece, written); })) &&
            writeAll(fd, extra, written);
        int error = copied ? 0 : errno;
        std::shared_ptr<SpoolFile> spool;
        if (copied) spool = SpoolFile::createAt(part, error);
        std::unique_ptr<SheetRenderer> renderer;
        std::unique_ptr<NumberedSheets> numbered;
        if (spool) {
            SpoolFile* into = spool.get();
            const auto sink = [into](const unsigned char* data, std::size_t size) {
                return into->write(data, size);
            };
            if (cards_)
                // The stream is in its file already: drawn from there, not held in memory.
                numbered = std::make_unique<NumberedSheets>(
                    paper_, sink, SheetRenderer::BlankPages::LeftOut, *cards_, storedName_,
                    [this](const std::function<bool(std::string_view)>& take) {
                        return forEachPiece(stream_, streamBytes_, take);
                    });
            else
                renderer = std::make_unique<SheetRenderer>(paper_, sink, SheetRenderer::BlankPages::LeftOut);
            forEachPiece(fd, written, [&](std::string_view piece) {
                if (renderer) renderer->feed(piece);
                if (numbered) numbered->feed(piece);
                return spool->error() == 0;
            });
            error = spool->error();
        }
        if (!spool || error != 0) {
            renderer.reset();
            numbered.reset();
            spool.reset();
            ::close(fd);
            ::unlink(stream.c_str());
            ::unlink(part.c_str());
            note(error != 0 ? error : EIO);
            continue;
        }
        // The job is whole here: the files it had elsewhere go.
        if (old >= 0) {
            const std::string oldFolder = places_.folders[place_];
            dropDrawing();
            spool_.reset();
            ::close(old);
            ::unlink(streamPath(oldFolder, name_).c_str());
            ::unlink(partPath(oldFolder, name_).c_str());
        }
        stream_ = fd;
        streamBytes_ = written;
        spool_ = std::move(spool);
        renderer_ = std::move(renderer);
        numbered_ = std::move(numbered);
        place_ = p;
        if (!reasons.empty()) {
            reasons += "; the job in progress is drawn in ";
            reasons += folder;
            places_.log(reasons + " instead");
        }
        return true;
    }
    // Nowhere to draw it. What the stream had stays where it is.
    dropDrawing();
    spool_.reset();
    if (old >= 0) ::close(old);
    stream_ = -1;
    failure_ = reasons.empty() ? "cannot draw it: there is no spool folder" : reasons;
    return false;
}

bool JobDrawing::writeStream(std::string_view bytes) {
    const std::uint64_t before = streamBytes_;
    if (writeAll(stream_, bytes, streamBytes_)) return true;
    const int error = errno;
    const std::size_t done = static_cast<std::size_t>(streamBytes_ - before);
    moveTo(place_ + 1, bytes.substr(done),
           "cannot draw it in " + places_.folders[place_] + ": " + std::strerror(error));
    return false;
}

ssize_t JobDrawing::spliceFrom(int fd, std::size_t most, std::string& bytes) {
    if (stream_ < 0) {
        errno = EBADF;
        return -1;
    }
    const ssize_t n = ::splice(fd, nullptr, stream_, nullptr, most, SPLICE_F_NONBLOCK);
    if (n <= 0) return n;
    bytes.resize(static_cast<std::size_t>(n));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t r =
            ::pread(stream_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(streamBytes_ + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    streamBytes_ += static_cast<std::uint64_t>(n);
    bytes.resize(got);
    return static_cast<ssize_t>(got);
}

std::size_t JobDrawing::feed(std::string_view bytes, bool inStream) {
    std::size_t taken = 0;
    while (taken < bytes.size() && !full()) {
        // Up to the next form feed at a time: a job is full at the end of a page.
        const std::size_t feed = bytes.find('\x0c', taken);
        const std::size_t end = feed == std::string_view::npos ? bytes.size() : feed + 1;
        const std::string_view piece = bytes.substr(taken, end - taken);
        // The stream first: a job moved to another folder is drawn again from it, the piece with it.
        if (drawing() && (inStream || writeStream(piece))) {
            draw(piece);
            if (spool_->error() != 0)
                moveTo(
                    place_ + 1, {},
                    "cannot draw it in " + places_.folders[place_] + ": " + std::strerror(spool_->error()));
        }
        taken = end;
    }
    bytes_ += taken;
    if (inStream && taken < bytes.size() && stream_ >= 0) {
        // The rest is the next job's: out of this one's stream again. Should that fail, the job's
        // stream holds bytes of the next one too; its PDF does not.
        streamBytes_ -= bytes.size() - taken;
        [[maybe_unused]] const bool cut = ::ftruncate(stream_, static_cast<off_t>(streamBytes_)) == 0 &&
                                          ::lseek(stream_, static_cast<off_t>(streamBytes_), SEEK_SET) >= 0;
    }
    return taken;
}

bool JobDrawing::full() const {
    if (numbered_) return numbered_->pagesFinished() >= pagesPerJob_;
    if (numbered_) return numbered_->pagesFinished() >= pagesPerJob_;
    return renderer_ && renderer_->pagesFinished() >= pagesPerJob_;
}

void JobDrawing::dropFiles() {
    if (stream_ < 0) return;
    dropDrawing();
    spool_.reset();
    ::close(stream_);
    stream_ = -1;
    ::unlink(file(".cards").c_str());
    ::unlink(partPath(places_.folders[place_], name_).c_str());
}

DrawnJob JobDrawing::finish() {
    DrawnJob job;
    job.name = name_;
    job.paper = paper_.name;
    job.bytes = bytes_;
    for (;;) {
        if (!drawing()) {
            job.failure = failure_;
            return job;
        }
        const bool drawn = numbered_ ? numbered_->finish() : renderer_->finish();
        job.pages = numbered_ ? numbered_->pages() : renderer_->pages();
        if (numbered_) job.cards = numbered_->numbering();
        if (!drawn && spool_->error() == 0) {
            job.failure = "cannot draw it in " + places_.folders[place_] + ": the PDF could not be made";
            dropFiles();
            return job;
        }
        if (drawn && job.pages == 0) {
            dropFiles();
            return job;
        }
        const std::string folder = places_.folders[place_];
        const std::string pdf = pdfPath(folder, name_);
        int error = 0;
        if (!spool_->finish() || !spool_->sync())
            error = spool_->error();
        else if (::rename(partPath(folder, name_).c_str(), pdf.c_str()) != 0)
            error = errno;
        if (error == 0) {
            // Named whole: the stream is no longer needed.
            dropDrawing();
            ::close(stream_);
            stream_ = -1;
            ::unlink(file(".cards").c_str());
            job.pdf = std::move(spool_);
            job.path = pdf;
            return job;
        }
        moveTo(place_ + 1, {}, "cannot draw it in " + folder + ": " + std::strerror(error));
    }
}

std::vector<DrawnJob> leftOvers(const SpoolPlaces& places, const PaperSize& paper,
                                const std::function<std::string()>& nameOf, const CardStore* cards) {
    struct Found {
        std::int64_t when;
        DrawnJob job;
    };
    std::vector<Found> found;
    for (const std::string& folder : places.folders) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        auto has = [&](const std::string& name) {
            return std::binary_search(names.begin(), names.end(), name);
        };
        for (const std::string& entry : names) {
            std::string path = folder;
            path += "/";
            path += entry;
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            const std::int64_t when =
                static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
            if (entry.starts_with(".job-") && entry.ends_with(".pdf.part")) {
                ::unlink(path.c_str());  // half drawn; its stream is still there
            } else if (entry.starts_with("job-") && entry.ends_with(".pdf")) {
                int error = 0;
                DrawnJob job;
                job.pdf = SpoolFile::openAt(path, error);
                if (!job.pdf) continue;
                job.path = path;
                job.name = entry.substr(0, entry.size() - 4);
                job.pages = -1;  // not known again
                job.paper = paper.name;
                found.push_back({when, std::move(job)});
            } else if (entry.starts_with("job-") && entry.ends_with(".cards")) {
                const std::string name = entry.substr(0, entry.size() - 6);
                if (has(name + ".pdf")) {
                    ::unlink(path.c_str());  // its PDF was drawn whole
                    continue;
                }
                const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) continue;
                std::optional<JobDrawing> drawing;
                bool whole =
                    forEachPiece(fd, static_cast<std::uint64_t>(status.st_size), [&](std::string_view piece) {
                        while (!piece.empty()) {
                            if (!drawing)
                                drawing.emplace(paper, places, nameOf(), JobDrawing::kPagesPerJob, cards);
                            piece.remove_prefix(drawing->feed(piece));
                            if (drawing->full()) {
                                found.push_back({when, drawing->finish()});
                                drawing.reset();
                            }
                        }
                        return true;
                    });
                ::close(fd);
                if (drawing) {
                    DrawnJob job = drawing->finish();
                    whole = whole && (job.pdf || job.failure.empty());
                    if (job.pdf || !job.failure.empty()) found.push_back({when, std::move(job)});
                }
                if (whole) ::unlink(path.c_str());
            }
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.when < b.when; });
    std::vector<DrawnJob> jobs;
    jobs.reserve(found.size());
    for (Found& f : found) jobs.push_back(std::move(f.job));
    return jobs;
}
