// Card sheets as a dot-matrix printer would print them, drawn on PDF pages: the stream's bytes go in
// as they arrive, in pieces of any size, to the printer model (PrinterModel.h), whose marks the PDF
// painter draws (PdfPainter.h); the PDF comes out through a sink as the pages are finished.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Paper.h"
#include "PrinterModel.h"

class SheetRenderer {
   public:
    // Receives the PDF's bytes in order; returns false when they could not be written.
    using Sink = std::function<bool(const unsigned char* data, std::size_t size)>;

    // What becomes of a page on which nothing was printed (PrinterModel): fed or left out.
    using BlankPages = PrinterModel::BlankPages;
    // The most characters a page holds.
    static constexpr long kMarksPerPage = PrinterModel::kMarksPerPage;

    // A paper size outside 1 to 14,400 points either way (more than a PDF page may have) is taken
    // as A4.
    SheetRenderer(const PaperSize& paper, Sink sink, BlankPages blank = BlankPages::Fed);
    // Without finish() the document is dropped: the sink receives nothing more.
    ~SheetRenderer();
    SheetRenderer(const SheetRenderer&) = delete;
    SheetRenderer& operator=(const SheetRenderer&) = delete;

    // Takes the next bytes of the card stream. Never fails on any byte; bytes after finish() are
    // ignored.
    void feed(std::string_view bytes);
    // Writes `text` (ASCII) in small type on the current page, in the top part of the line the
    // carriage stands on, from `column` (in normal columns) on: a note beside what the stream
    // prints, not a character of it, so the carriage does not move and the page's marks do not count it.
    void label(std::string_view text, double column);
    // Ends the document: the last page is finished (no empty page after a final form feed) and the
    // PDF is complete in the sink. Returns false if the sink or cairo failed at any point. With
    // BlankPages::LeftOut a stream that printed nothing ends as a document without a page of its
    // own (pages() is 0), which is not worth printing; otherwise a document has one page at least.
    bool finish();
    // Pages finished or begun so far: a page is begun once something is printed on it. After
    // finish(), the pages of the document.
    int pages() const;
    // Pages ended so far by a form feed or by running out of paper.
    int pagesFinished() const;

   private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole PDF of one card stream, in memory.
std::string renderPdf(std::string_view stream, const PaperSize& paper);
