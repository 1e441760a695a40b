// The dot-matrix printer as a card stream drives it, drawing nothing: a carriage that moves over 80
// columns with its tab stops, a platen that feeds lines and pages, and the ESC/P commands. Each
// character it prints is handed on as a mark in character cells, and each page it ends, to whoever
// puts them on paper (PdfPainter draws them on PDF pages).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class PrinterModel {
   public:
    static constexpr int kColumns = 80;
    // A page holds at most this many printed characters; what a stream prints beyond that on one
    // page (over and over on the same spot, say) is dropped, so a page never takes more than a
    // bounded amount of memory.
    static constexpr long kMarksPerPage = 65536;

    // What becomes of a page on which nothing was printed when a form feed (or the foot of the
    // paper) ends it: fed as a blank sheet, as the printer does, or left out, so that a stream of
    // nothing but line and form feeds gives no page at all.
    enum class BlankPages { Fed, LeftOut };

    // What a character leaves on the paper: part of a line drawing, a block or a glyph (a blank
    // leaves nothing and is no mark).
    enum class Ink : std::uint8_t { None, Line, Block, Glyph };
    struct Mark {
        unsigned char byte;
        Ink ink;
        long long line;  // on the current page, from 0
        int column;      // the first it covers, from 0
        int width;       // in columns: 1, or 2 in double width
        long room;       // how many more marks the page takes after this one
    };
    class Marks {
       public:
        virtual ~Marks() = default;
        // A character printed on the current page. Returns how many marks of its own the receiver
        // set beside it (fewer than mark.room), which the page counts too.
        virtual long print(const Mark& mark) = 0;
        // The current page is done (with something on it, or fed blank).
        virtual void endPage() = 0;
    };

    PrinterModel(int linesPerPage, BlankPages blank, Marks& marks);

    // Takes the next byte of the card stream; never fails on any byte.
    void take(unsigned char byte);
    void feed(std::string_view bytes) {
        for (char byte : bytes) take(static_cast<unsigned char>(byte));
    }

    // The line the carriage stands on, from the top of the current page.
    long long line() const { return line_; }
    // Whether something is printed on the current page.
    bool inked() const { return inked_; }
    // Pages ended by a form feed or by running out of paper.
    long long pagesFinished() const { return finishedPages_; }
    BlankPages blankPages() const { return blankPages_; }

   private:
    static constexpr std::size_t kTabStops = 32;  // the most that can be set

    void takeCommand(unsigned char byte);
    void command();
    void tab();
    void resetPrinter();
    void print(unsigned char byte);
    void lineFeed() {
        ++line_;
        doubleWidth_ = false;
    }
    int width() const { return doubleWidth_ || wide_ ? 2 : 1; }
    void endPage();

    int linesPerPage_;
    BlankPages blankPages_;
    Marks& marks_;

    // The carriage and the paper.
    int column_ = 0;
    long long line_ = 0;
    bool doubleWidth_ = false;  // to the end of the line (SO)
    bool wide_ = false;         // double width until cancelled (ESC W)
    bool inked_ = false;        // something is printed on the current page
    long printed_ = 0;          // marks on the current page
    long long finishedPages_ = 0;
    std::array<int, kTabStops> tabStops_{};  // columns, ascending; the first tabStopCount_ are set
    std::size_t tabStopCount_ = 0;

    // The printer command being taken in: ESC, its command byte, its parameters, then the bytes it
    // says follow (a bit image's dots, an ESC ( command's data) or its list of tab stops.
    enum class Step : std::uint8_t { None, Code, Parameters, Data, TabStops, VerticalTabStops };
    Step step_ = Step::None;
    unsigned char code_ = 0;
    std::array<unsigned char, 3> parameters_{};
    std::size_t parametersTaken_ = 0;
    std::size_t parametersWanted_ = 0;
    long long dataLeft_ = 0;
    std::size_t stopsTaken_ = 0;
};
