// Card sheets as a dot-matrix printer would print them, drawn on PDF pages: the stream's bytes go in
// as they arrive, in pieces of any size; the PDF comes out through a sink as the pages are finished.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Paper.h"

class SheetRenderer {
   public:
    // Receives the PDF's bytes in order; returns false when they could not be written.
    using Sink = std::function<bool(const unsigned char* data, std::size_t size)>;

    // What becomes of a page on which nothing was printed when a form feed (or the foot of the
    // paper) ends it: fed as a blank sheet, as the printer does, or left out, so that a stream of
    // nothing but line and form feeds gives no page at all.
    enum class BlankPages { Fed, LeftOut };

    // A page holds at most this many printed characters; what a stream prints beyond that on one
    // page (over and over on the same spot, say) is dropped, so a page never takes more than a
    // bounded amount of memory.
    static constexpr long kMarksPerPage = 65536;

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
