// Card sheets as a dot-matrix printer would print them, drawn on PDF pages: the stream's bytes go in
// as they arrive, in pieces of any size; the PDF comes out through a sink as the pages are finished.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct PaperSize {
    std::string name;      // "a4", "letter", ...
    double widthPoints;    // 1/72 inch
    double heightPoints;
};

// The paper size the system is set to (libpaper: PAPERSIZE, /etc/papersize); A4 where none is set.
PaperSize systemPaper();
// A4 or Letter by name (either case); nothing for any other name.
std::optional<PaperSize> paperByName(std::string_view name);

class SheetRenderer {
public:
    // Receives the PDF's bytes in order; returns false when they could not be written.
    using Sink = std::function<bool(const unsigned char* data, std::size_t size)>;

    SheetRenderer(const PaperSize& paper, Sink sink);
    ~SheetRenderer();
    SheetRenderer(const SheetRenderer&) = delete;
    SheetRenderer& operator=(const SheetRenderer&) = delete;

    // Takes the next bytes of the card stream. Never fails on any byte.
    void feed(std::string_view bytes);
    // Ends the document: the last page is finished (no empty page after a final form feed) and the
    // PDF is complete in the sink. Returns false if the sink failed at any point.
    bool finish();
    // Pages finished or begun so far.
    int pages() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole PDF of one card stream, in memory.
std::string renderPdf(std::string_view stream, const PaperSize& paper);
