// A card stream printed by the printer model and drawn by the PDF painter.
#include "SheetRenderer.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "PdfPainter.h"
#include "PrinterModel.h"

struct SheetRenderer::State {
    State(const PaperSize& paper, Sink sink, BlankPages blank)
        : painter(paper, std::move(sink)), model(painter.geometry().linesPerPage, blank, painter) {}
    PdfPainter painter;
    PrinterModel model;
    bool done = false;
    long long documentPages = 0;
};

SheetRenderer::SheetRenderer(const PaperSize& paper, Sink sink, BlankPages blank)
    : state_(std::make_unique<State>(paper, std::move(sink), blank)) {}

SheetRenderer::~SheetRenderer() = default;

void SheetRenderer::feed(std::string_view bytes) {
    if (!state_->done) state_->model.feed(bytes);
}

void SheetRenderer::label(std::string_view text, double column) {
    if (!state_->done) state_->painter.label(text, column, state_->model.line());
}

bool SheetRenderer::finish() {
    State& s = *state_;
    if (!s.done) {
        s.done = true;
        // The page begun last is printed if it has anything on it; a document has one page at least,
        // unless blank pages are left out.
        const bool fedBlank = s.model.blankPages() == BlankPages::Fed && s.model.pagesFinished() == 0;
        s.documentPages = s.model.pagesFinished() + (s.model.inked() || fedBlank ? 1 : 0);
        s.painter.finish();
    }
    return s.painter.ok();
}

namespace {
int clamped(long long count) {
    return static_cast<int>(std::min<long long>(count, INT_MAX));
}
}  // namespace

int SheetRenderer::pages() const {
    if (state_->done) return clamped(state_->documentPages);
    return clamped(state_->model.pagesFinished() + (state_->model.inked() ? 1 : 0));
}

int SheetRenderer::pagesFinished() const {
    return clamped(state_->model.pagesFinished());
}

// Fontconfig, which finds the monospace face, keeps what it loads once per process behind encoded
// pointers that LeakSanitizer cannot follow; it would report them as leaks of every program and
// test that renders a sheet under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define CALLORA_SHEETS_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALLORA_SHEETS_LEAK_CHECKED 1
#endif
#endif
#ifdef CALLORA_SHEETS_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
    return "leak:libfontconfig.so\n";
}
#endif

std::string renderPdf(std::string_view stream, const PaperSize& paper) {
    std::string pdf;
    SheetRenderer renderer(paper, [&pdf](const unsigned char* data, std::size_t size) {
        pdf.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    renderer.feed(stream);
    renderer.finish();
    return pdf;
}
