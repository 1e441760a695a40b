// The printer model's marks drawn on PDF pages with cairo: glyphs of the monospace type set in
// strings, line drawings as joined strokes, blocks as filled areas, labels in small type, each page
// handed to the sink once it is done. What recurs from page to page (a card run's grid, its
// headings) is drawn once as a form that every page shows.
#pragma once

#include <cairo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "BoxGlyphs.h"
#include "Paper.h"
#include "PrinterModel.h"
#include "RecurringForms.h"

class PdfPainter : public PrinterModel::Marks {
   public:
    // Receives the PDF's bytes in order; returns false when they could not be written.
    using Sink = std::function<bool(const unsigned char* data, std::size_t size)>;

    // A paper size outside 1 to 14,400 points either way (more than a PDF page may have) is taken
    // as A4.
    PdfPainter(const PaperSize& paper, Sink sink);
    // Without finish() the document is dropped: the sink receives nothing more.
    ~PdfPainter() override;
    PdfPainter(const PdfPainter&) = delete;
    PdfPainter& operator=(const PdfPainter&) = delete;

    const SheetGeometry& geometry() const { return g_; }

    long print(const PrinterModel::Mark& mark) override;
    void endPage() override;
    // `text` (ASCII) in small type in the top part of `line`, from `column` (in normal columns) on.
    void label(std::string_view text, double column, long long line);
    // Draws what is held back and completes the PDF; false if the sink or cairo failed at any point.
    bool finish();
    // Whether the sink and cairo have not failed so far.
    bool ok() const { return !sinkFailed_ && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }

   private:
    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length);
    // Draws what is held back; `pageEnd` when the page is done (its text may then go in a form).
    void flush(bool pageEnd = false);
    void drawText(bool pageEnd);
    void drawGrid();

    Sink sink_;
    bool sinkFailed_ = false;

    PaperSize paper_;
    SheetGeometry g_;
    box::Pen pen_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::array<cairo_scaled_font_t*, 2> fonts_{};  // normal and double width
    cairo_scaled_font_t* labelFont_ = nullptr;     // made for the first label
    struct LabelGlyph {
        bool looked = false;
        unsigned long index = 0;
        double advance = 0;
    };
    std::array<LabelGlyph, 0x5f> labelGlyphs_{};  // of the printable ASCII characters, as first used
    std::vector<cairo_glyph_t> labels_;           // the labels of the page not yet drawn
    std::array<unsigned long, 256> glyphIndex_{};
    std::optional<unsigned long> spaceGlyph_;  // where the font has one
    std::array<double, 2> glyphInset_{};       // from the cell's left edge to the glyph's origin
    double baseline_ = 0;                      // from the line's top edge

    std::array<std::vector<cairo_glyph_t>, 2> glyphs_;
    // Where the last glyph of each of `glyphs_` was printed.
    struct Place {
        long long line;
        int column;
    };
    std::array<Place, 2> lastGlyph_{};
    std::vector<box::Area> blocks_;

    // A line-drawing character as printed: where, how wide and which.
    struct LineCell {
        std::int32_t line;
        std::int16_t column;
        std::uint8_t width;
        std::uint8_t byte;
        bool operator==(const LineCell&) const = default;
    };
    std::vector<LineCell> lineCells_;  // of the current page, in the order printed
    // The line drawings of pages, known again by their characters, so that their strokes (kept
    // beside them) are worked out only the first time.
    RecurringForms<std::vector<LineCell>, box::Strokes> grids_;

    // The text of a page in pieces: the characters of one width printed one after the other on
    // one line. The pieces a page has in common with the page before (the same characters in the
    // same places) are its recurring text; where the same recurring text comes again, it is drawn
    // into a form like a grid, and only the rest is set on each page: the headings and rules of a
    // card run are the same on every page, the numbers are not.
    struct TextPiece {
        std::size_t width;  // 0 normal, 1 double
        std::vector<cairo_glyph_t> glyphs;
        // Made of the glyphs and their places: two pieces that differ mostly differ here.
        std::uint64_t key = 0;
        bool operator==(const TextPiece& other) const;
    };
    std::vector<TextPiece> previousPage_;  // the pieces of the page before, if it was held whole
    bool textSplit_ = false;               // text of this page has been drawn before its end
    RecurringForms<std::vector<TextPiece>, std::monostate> textForms_;
    void showPieces(cairo_t* target, const std::vector<TextPiece>& pieces);
};
