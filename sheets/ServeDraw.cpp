/*
 * Draws one job: feed() passes the stream to the renderer up to one form feed at a time until the
 * job is full, the renderer writes its PDF into the spool file, and finish() ends both and hands
 * the file over. Without a spool file there is no renderer; the bytes are then still taken and
 * counted, and finish() reports the failure.
 */
#include "ServeDraw.h"

#include <cstring>

JobDrawing::JobDrawing(const PaperSize& paper, const std::string& spoolDirectory, int pagesPerJob)
    : directory_(spoolDirectory),
      paperName_(paper.name),
      pagesPerJob_(pagesPerJob),
      spool_(SpoolFile::create(spoolDirectory, spoolError_)) {
    if (!spool_) return;
    SpoolFile& file = *spool_;
    renderer_ = std::make_unique<SheetRenderer>(
        paper, [&file](const unsigned char* data, std::size_t size) { return file.write(data, size); },
        SheetRenderer::BlankPages::LeftOut);
}

JobDrawing::~JobDrawing() = default;

std::size_t JobDrawing::feed(std::string_view bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size() && !full()) {
        // Up to the next form feed at a time: a job is full at the end of a page.
        const std::size_t feed = bytes.find('\x0c', taken);
        // The form feed goes in with its page, so that page is ended before full() is asked again.
        const std::size_t end = feed == std::string_view::npos ? bytes.size() : feed + 1;
        if (renderer_) renderer_->feed(bytes.substr(taken, end - taken));
        taken = end;
    }
    bytes_ += taken;
    return taken;
}

bool JobDrawing::full() const {
    return renderer_ && renderer_->pagesFinished() >= pagesPerJob_;
}

DrawnJob JobDrawing::finish() {
    DrawnJob job;
    job.paper = paperName_;
    job.bytes = bytes_;
    if (!renderer_) {
        job.failure = "cannot draw it in " + directory_ + ": " + std::strerror(spoolError_);
        return job;
    }
    // The renderer first: ending the document writes the rest of the PDF through the sink into the
    // spool file.
    const bool drawn = renderer_->finish();
    job.pages = renderer_->pages();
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
