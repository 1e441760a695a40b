#include "ServeDraw.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// A name for the job in the card store that no other job of any companion has: when and by which
// process it was begun, and its place among that process's jobs.
std::string storedJobName() {
    static std::atomic<unsigned long> jobs{0};
    return utcText(std::chrono::system_clock::now()) + " callora-sheets " + std::to_string(::getpid()) +
           " job " + std::to_string(++jobs);
}

}  // namespace

JobDrawing::JobDrawing(const PaperSize& paper, const std::string& spoolDirectory, int pagesPerJob,
                       const CardStore* cards)
    : directory_(spoolDirectory),
      paperName_(paper.name),
      pagesPerJob_(pagesPerJob),
      spool_(SpoolFile::create(spoolDirectory, spoolError_)) {
    if (!spool_) return;
    SpoolFile& file = *spool_;
    auto sink = [&file](const unsigned char* data, std::size_t size) { return file.write(data, size); };
    if (cards)
        numbered_ = std::make_unique<NumberedSheets>(paper, sink, SheetRenderer::BlankPages::LeftOut, *cards,
                                                     storedJobName());
    else
        renderer_ = std::make_unique<SheetRenderer>(paper, sink, SheetRenderer::BlankPages::LeftOut);
}

JobDrawing::~JobDrawing() = default;

std::size_t JobDrawing::feed(std::string_view bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size() && !full()) {
        // Up to the next form feed at a time: a job is full at the end of a page.
        const std::size_t feed = bytes.find('\x0c', taken);
        const std::size_t end = feed == std::string_view::npos ? bytes.size() : feed + 1;
        if (renderer_) renderer_->feed(bytes.substr(taken, end - taken));
        if (numbered_) numbered_->feed(bytes.substr(taken, end - taken));
        taken = end;
    }
    bytes_ += taken;
    return taken;
}

bool JobDrawing::full() const {
    if (numbered_) return numbered_->pagesFinished() >= pagesPerJob_;
    return renderer_ && renderer_->pagesFinished() >= pagesPerJob_;
}

DrawnJob JobDrawing::finish() {
    DrawnJob job;
    job.paper = paperName_;
    job.bytes = bytes_;
    if (!renderer_ && !numbered_) {
        job.failure = "cannot draw it in " + directory_ + ": " + std::strerror(spoolError_);
        return job;
    }
    const bool drawn = numbered_ ? numbered_->finish() : renderer_->finish();
    job.pages = numbered_ ? numbered_->pages() : renderer_->pages();
    if (numbered_) job.cards = numbered_->numbering();
    const bool written = spool_->finish();
    if (!drawn || !written) {
        const int error = spool_->error();
        job.failure = "cannot draw it in " + directory_ + ": " +
                      (error != 0 ? std::strerror(error) : "the PDF could not be made");
        return job;
    }
    job.pdf = spool_;
    return job;
}
