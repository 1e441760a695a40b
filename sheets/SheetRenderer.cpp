// The printer: a carriage that moves over 80 columns, a platen that feeds lines and pages, and a
// print head that leaves text, line-drawing strokes and blocks on the current page.
#include "SheetRenderer.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BoxGlyphs.h"
#include "cp437/Cp437.h"

namespace {

constexpr int kColumns = 80;
constexpr double kMaxPagePoints = 14400;  // the largest page a PDF may have (200 inches)

constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kFormFeed = 0x0C;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kShiftOut = 0x0E;        // double width to the end of the line
constexpr unsigned char kDeviceControl2 = 0x12;  // normal pitch: ends condensed print
constexpr unsigned char kDeviceControl4 = 0x14;  // ends double width
constexpr unsigned char kEscape = 0x1B;          // a printer command follows
constexpr unsigned char kNoBreakSpace = 0xFF;

constexpr int kTabEvery = 8;           // the tab stops a printer starts with
constexpr std::size_t kTabStops = 32;  // the most that can be set
constexpr std::size_t kVerticalTabStops = 16;

// How many parameter bytes follow ESC and each command byte of ESC/P, the command set of Epson's
// dot-matrix printers and of most others; a command not listed has none. The commands whose
// length the parameters give (bit images, ESC ( ...) and the tab settings, which end with NUL,
// are taken apart in SheetRenderer::State::command().
constexpr std::array<std::uint8_t, 256> kParameterBytes = [] {
    std::array<std::uint8_t, 256> count{};
    const auto set = [&count](std::string_view codes, std::uint8_t bytes) {
        for (char code : codes) count[static_cast<unsigned char>(code)] = bytes;
    };
    set("\x19 !+-/3ACIJNQRSUWabijklmpqrstwx", 1);
    set("$?\\cefKLYZ", 2);
    set("(*:X", 3);
    return count;
}();

// Drawing is handed to cairo in batches of about this many glyphs or strokes, so a page that is
// printed over and over without a line feed keeps no more than that here.
constexpr std::size_t kBatch = 4096;
constexpr long kBlanksAsSpaces = 8;

// The type face, read straight from its file where it is where Debian puts it: asking fontconfig
// for it reads every configuration file and font cache of the system first, a few milliseconds of
// every run. Anywhere else fontconfig finds it by its name.
constexpr const char* kMonospaceFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* kMonospaceName = "DejaVu Sans Mono";

struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeTypeFace() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

cairo_font_face_t* monospaceFace() {
    auto held = std::make_unique<FreeTypeFace>();
    if (FT_Init_FreeType(&held->library) == 0 &&
        FT_New_Face(held->library, kMonospaceFile, 0, &held->face) == 0) {
        cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(held->face, 0);
        // The FreeType face lives as long as cairo holds the font face, which then deletes it.
        static const cairo_user_data_key_t kHeld{};
        FreeTypeFace* owned = held.get();
        if (cairo_font_face_status(face) == CAIRO_STATUS_SUCCESS &&
            cairo_font_face_set_user_data(face, &kHeld, owned, [](void* data) {
                delete static_cast<FreeTypeFace*>(data);
            }) == CAIRO_STATUS_SUCCESS) {
            static_cast<void>(held.release());
            return face;
        }
        cairo_font_face_destroy(face);
    }
    return cairo_toy_font_face_create(kMonospaceName, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

// One face for every sheet of the process (a service renders a job after another), so that cairo
// keeps one set of glyphs for them all.
cairo_font_face_t* sharedMonospaceFace() {
    static cairo_font_face_t* const face = monospaceFace();
    return cairo_font_face_reference(face);
}

PaperSize usable(const PaperSize& paper) {
    const auto fits = [](double points) { return points >= 1 && points <= kMaxPagePoints; };
    if (fits(paper.widthPoints) && fits(paper.heightPoints)) return paper;
    return *paperByName("a4");
}

}  // namespace

struct SheetRenderer::State {
    State(const PaperSize& paper, Sink out, BlankPages blank);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length);

    void take(unsigned char byte);
    void takeCommand(unsigned char byte);
    void command();
    void tab();
    void resetPrinter();
    void print(unsigned char byte);
    void lineFeed() {
        ++line;
        doubleWidth = false;
    }
    int width() const { return doubleWidth || wide ? 2 : 1; }
    void endPage();
    void label(std::string_view text, double column);
    // Draws what is held back; `pageEnd` when the page is done (its text may then go in a form).
    void flush(bool pageEnd = false);
    void drawText(bool pageEnd);

    Sink sink;
    BlankPages blankPages;
    bool sinkFailed = false;
    bool done = false;

    PaperSize paper;
    SheetGeometry g;
    box::Pen pen;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::array<cairo_scaled_font_t*, 2> fonts{};  // normal and double width
    cairo_scaled_font_t* labelFont = nullptr;     // made for the first label
    struct LabelGlyph {
        bool looked = false;
        unsigned long index = 0;
        double advance = 0;
    };
    std::array<LabelGlyph, 0x5f> labelGlyphs{};  // of the printable ASCII characters, as first used
    std::vector<cairo_glyph_t> labels;           // the labels of the page not yet drawn
    std::array<unsigned long, 256> glyphIndex{};
    std::optional<unsigned long> spaceGlyph;  // where the font has one
    // What each byte leaves on the paper.
    enum class Ink : std::uint8_t { None, Line, Block, Glyph };
    std::array<Ink, 256> inkOf{};
    std::array<double, 2> glyphInset{};  // from the cell's left edge to the glyph's origin
    double baseline = 0;                 // from the line's top edge

    // The carriage and the paper.
    int column = 0;
    long long line = 0;
    bool doubleWidth = false;               // to the end of the line (SO)
    bool wide = false;                      // double width until cancelled (ESC W)
    bool inked = false;                     // something is printed on the current page
    long marks = 0;                         // characters printed on the current page
    std::array<int, kTabStops> tabStops{};  // columns, ascending; the first tabStopCount are set
    std::size_t tabStopCount = 0;

    // The printer command being taken in: ESC, its command byte, its parameters, then the bytes
    // it says follow (a bit image's dots, an ESC ( command's data) or its list of tab stops.
    enum class Step : std::uint8_t { None, Code, Parameters, Data, TabStops, VerticalTabStops };
    Step step = Step::None;
    unsigned char code = 0;
    std::array<unsigned char, 3> parameters{};
    std::size_t parametersTaken = 0;
    std::size_t parametersWanted = 0;
    long long dataLeft = 0;
    std::size_t stopsTaken = 0;
    long long finishedPages = 0;
    long long documentPages = 0;

    std::array<std::vector<cairo_glyph_t>, 2> glyphs;
    // Where the last glyph of each of `glyphs` was printed.
    struct Place {
        long long line;
        int column;
    };
    std::array<Place, 2> lastGlyph{};
    std::vector<box::Area> blocks;

    // A line-drawing character as printed: where, how wide and which.
    struct LineCell {
        std::int32_t line;
        std::int16_t column;
        std::uint8_t width;
        std::uint8_t byte;
        bool operator==(const LineCell&) const = default;
    };
    std::vector<LineCell> lineCells;  // of the current page, in the order printed

    // The line drawing of a page: its characters and their strokes, joined. One that comes again
    // is drawn into a surface of its own, which the PDF holds once and shows on every page where
    // the same drawing recurs: the pages of a card run differ in their numbers, not in their grid.
    // A drawing is known again by its characters, so its strokes are worked out only the first
    // time. The latest few drawings are kept, the most recent first.
    struct Grid {
        std::vector<LineCell> cells;
        box::Strokes strokes;
        cairo_surface_t* surface;  // nothing until the drawing comes a second time
    };
    static constexpr std::size_t kGridsKept = 4;
    std::vector<Grid> grids;
    void drawGrid();

    // The text of a page in pieces: the characters of one width printed one after the other on
    // one line. The pieces a page has in common with the page before (the same characters in the
    // same places) are its recurring text; where the same recurring text comes again, it is drawn
    // into a form like a grid, and only the rest is set on each page: the headings and rules of a
    // card run are the same on every page, the numbers are not.
    struct TextPiece {
        std::size_t width;  // 0 normal, 1 double
        std::vector<cairo_glyph_t> glyphs;
        std::uint64_t key =
            0;  // made of the glyphs and their places: two pieces that differ mostly differ here
        bool operator==(const TextPiece& other) const {
            return key == other.key && width == other.width &&
                   std::equal(glyphs.begin(), glyphs.end(), other.glyphs.begin(), other.glyphs.end(),
                              [](const cairo_glyph_t& a, const cairo_glyph_t& b) {
                                  return a.index == b.index && a.x == b.x && a.y == b.y;
                              });
        }
    };
    struct TextForm {
        std::vector<TextPiece> pieces;
        cairo_surface_t* surface;  // nothing until the text comes a second time
    };
    std::vector<TextPiece> previousPage;  // the pieces of the page before, if it was held whole
    bool textSplit = false;               // text of this page has been drawn before its end
    std::vector<TextForm> textForms;      // the latest few, the most recent first
    void showPieces(cairo_t* target, const std::vector<TextPiece>& pieces);
};

SheetRenderer::State::State(const PaperSize& requested, Sink out, BlankPages blank)
    : sink(std::move(out)),
      blankPages(blank),
      paper(usable(requested)),
      g(sheetGeometry(paper)),
      pen{g.stroke, g.doubleOffset} {
    surface = cairo_pdf_surface_create_for_stream(&State::write, this, paper.widthPoints, paper.heightPoints);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "callora-sheets");
    cr = cairo_create(surface);
    cairo_set_line_width(cr, pen.thickness);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    resetPrinter();

    cairo_font_face_t* face = sharedMonospaceFace();
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    // The type is as tall as 90 % of a line and as wide as the columns: each glyph's advance is one
    // cell (two in double width), so a run of characters goes into the PDF as one string, with no
    // position of its own for every glyph.
    const double size = 0.9 * g.lineHeight;
    cairo_matrix_t square;
    cairo_matrix_init_scale(&square, size, size);
    cairo_scaled_font_t* probe = cairo_scaled_font_create(face, &square, &identity, options);
    cairo_text_extents_t probeDigit;
    cairo_scaled_font_text_extents(probe, "0", &probeDigit);
    cairo_scaled_font_destroy(probe);
    const double across = probeDigit.x_advance > 0 ? size * g.cellWidth / probeDigit.x_advance : size;
    for (int width = 1; width <= 2; ++width) {
        cairo_matrix_t matrix;
        cairo_matrix_init_scale(&matrix, across * width, size);
        fonts[static_cast<std::size_t>(width - 1)] =
            cairo_scaled_font_create(face, &matrix, &identity, options);
    }
    cairo_font_options_destroy(options);
    cairo_font_face_destroy(face);

    for (int byte = 0; byte < 0x100; ++byte) {
        const auto b = static_cast<unsigned char>(byte);
        inkOf[b] = b == ' ' || b == kNoBreakSpace    ? Ink::None
                   : box::isLine(b)                  ? Ink::Line
                   : box::blockArea(b, {0, 0, 1, 1}) ? Ink::Block
                                                     : Ink::Glyph;
    }
    for (int byte = 0x20; byte < 0x100; ++byte) {
        const std::string utf8 = cp437::toUtf8(std::string(1, static_cast<char>(byte)));
        cairo_glyph_t* found = nullptr;
        int count = 0;
        if (cairo_scaled_font_text_to_glyphs(fonts[0], 0, 0, utf8.data(), static_cast<int>(utf8.size()),
                                             &found, &count, nullptr, nullptr,
                                             nullptr) == CAIRO_STATUS_SUCCESS &&
            count == 1) {
            glyphIndex[static_cast<std::size_t>(byte)] = found[0].index;
            if (byte == ' ') spaceGlyph = found[0].index;
        }
        cairo_glyph_free(found);
    }
    cairo_text_extents_t digit;
    cairo_scaled_font_text_extents(fonts[0], "0", &digit);
    glyphInset = {(g.cellWidth - digit.x_advance) / 2, g.cellWidth - digit.x_advance};
    baseline = (g.lineHeight - digit.height) / 2 - digit.y_bearing;
}

SheetRenderer::State::~State() {
    sinkFailed = true;  // an unfinished document is dropped, not written
    for (cairo_scaled_font_t* font : fonts) cairo_scaled_font_destroy(font);
    if (labelFont != nullptr) cairo_scaled_font_destroy(labelFont);
    for (const Grid& grid : grids)
        if (grid.surface != nullptr) cairo_surface_destroy(grid.surface);
    for (const TextForm& form : textForms)
        if (form.surface != nullptr) cairo_surface_destroy(form.surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

cairo_status_t SheetRenderer::State::write(void* closure, const unsigned char* data, unsigned int length) {
    State& state = *static_cast<State*>(closure);
    if (state.sinkFailed) return CAIRO_STATUS_WRITE_ERROR;
    bool written = false;
    try {
        written = state.sink(data, length);
    } catch (...) {
        written = false;
    }
    if (!written) state.sinkFailed = true;
    return written ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

void SheetRenderer::State::resetPrinter() {
    doubleWidth = false;
    wide = false;
    for (std::size_t i = 0; i < kTabStops; ++i) tabStops[i] = kTabEvery * static_cast<int>(i + 1);
    tabStopCount = kTabStops;
}

// TAB: on to the next tab stop; without one to the right of the carriage inside the line, the
// carriage stays where it is. Tab stops count in normal columns, double width or not.
void SheetRenderer::State::tab() {
    for (std::size_t i = 0; i < tabStopCount; ++i) {
        if (tabStops[i] >= kColumns) return;
        if (tabStops[i] > column) {
            column = tabStops[i];
            return;
        }
    }
}

void SheetRenderer::State::takeCommand(unsigned char byte) {
    switch (step) {
        case Step::Code:
            code = byte;
            parametersTaken = 0;
            parametersWanted = kParameterBytes[byte];
            if (code == 'D') {
                step = Step::TabStops;
                tabStopCount = 0;
            } else if (code == 'B') {
                step = Step::VerticalTabStops;
                stopsTaken = 0;
            } else if (parametersWanted > 0) {
                step = Step::Parameters;
            } else {
                command();
            }
            return;
        case Step::Parameters:
            parameters[parametersTaken++] = byte;
            if (parametersTaken == parametersWanted) command();
            return;
        case Step::Data:
            if (--dataLeft <= 0) step = Step::None;
            return;
        case Step::TabStops:
            // Up to 32 columns in ascending order, ended by NUL; a column not beyond the one
            // before ends the list and is taken as the data it is.
            if (byte == 0) {
                step = Step::None;
            } else if (tabStopCount > 0 && byte <= tabStops[tabStopCount - 1]) {
                step = Step::None;
                take(byte);
            } else {
                tabStops[tabStopCount++] = byte;
                if (tabStopCount == kTabStops) step = Step::None;
            }
            return;
        case Step::VerticalTabStops:  // lines, which do not move this printer: taken and dropped
            if (byte == 0 || ++stopsTaken == kVerticalTabStops) step = Step::None;
            return;
        case Step::None: return;
    }
}

// A command whose parameters are all in. Those that change what is printed here take effect;
// the others (line spacing, type styles, margins, character sets, ...) leave the page as it is.
void SheetRenderer::State::command() {
    step = Step::None;
    const auto number = [&](std::size_t low) { return parameters[low] + 256LL * parameters[low + 1]; };
    const auto onOff = [&](bool& mode) {
        if (parameters[0] == 0 || parameters[0] == '0') mode = false;
        if (parameters[0] == 1 || parameters[0] == '1') mode = true;
    };
    switch (code) {
        case '@': resetPrinter(); break;
        case kShiftOut: doubleWidth = true; break;
        case 'W': onOff(wide); break;
        case '!': wide = (parameters[0] & 0x20) != 0; break;
        case 'C':  // ESC C n: the page length in lines; ESC C NUL n: in inches
            if (parameters[0] == 0 && parametersWanted == 1) {
                parametersWanted = 2;
                step = Step::Parameters;
            }
            break;
        case 'b':  // ESC b channel, then the stops of that channel
            step = Step::VerticalTabStops;
            stopsTaken = 0;
            break;
        case 'K':
        case 'L':
        case 'Y':
        case 'Z': dataLeft = number(0); break;  // a bit image: one byte a column
        case '*': {                             // ESC * m nL nH: the mode m sets the bytes a column
            const long long bytesPerColumn = parameters[0] < 32 ? 1 : parameters[0] < 64 ? 3 : 6;
            dataLeft = bytesPerColumn * number(1);
            break;
        }
        case '(': dataLeft = number(1); break;  // ESC ( c nL nH: nL + 256 nH bytes follow
        default: break;
    }
    if (dataLeft > 0) step = Step::Data;
}

void SheetRenderer::State::take(unsigned char byte) {
    if (step != Step::None) {
        takeCommand(byte);
        return;
    }
    switch (byte) {
        case kEscape: step = Step::Code; break;
        case kTab: tab(); break;
        case kCarriageReturn: column = 0; break;
        case kLineFeed: lineFeed(); break;
        case kFormFeed:
            endPage();
            line = 0;
            column = 0;
            doubleWidth = false;
            break;
        case kShiftOut: doubleWidth = true; break;
        case kDeviceControl4: doubleWidth = false; break;
        case kDeviceControl2: break;  // normal pitch is the only pitch printed here
        case kBackspace: column = std::max(0, column - width()); break;
        default:
            if (byte >= 0x20) print(byte);  // other control bytes move nothing and print nothing
            break;
    }
}

void SheetRenderer::State::print(unsigned char byte) {
    if (column + width() > kColumns) {  // the line is full: the printer goes on at the next one
        column = 0;
        lineFeed();
    }
    const int width = this->width();
    const int at = column;
    column += width;
    const Ink ink = inkOf[byte];
    if (ink == Ink::None) return;

    if (line >= g.linesPerPage && blankPages == BlankPages::LeftOut) {
        // Past the foot of the paper: on the next sheet; the blank ones in between are left out.
        endPage();
        line %= g.linesPerPage;
    }
    while (line >= g.linesPerPage) {  // past the foot of the paper: on the next sheet
        endPage();
        line -= g.linesPerPage;
    }
    if (marks >= kMarksPerPage) return;
    ++marks;
    inked = true;
    const double left = g.left + at * g.cellWidth;
    const double top = g.top + static_cast<double>(line) * g.lineHeight;
    switch (ink) {
        case Ink::Line:
            lineCells.push_back({static_cast<std::int32_t>(line), static_cast<std::int16_t>(at),
                                 static_cast<std::uint8_t>(width), byte});
            if (lineCells.size() > kBatch) flush();
            return;
        case Ink::Block:
            blocks.push_back(
                *box::blockArea(byte, {left, top, left + width * g.cellWidth, top + g.lineHeight}));
            if (blocks.size() > kBatch) flush();
            return;
        case Ink::Glyph: break;
        case Ink::None: return;
    }
    const auto w = static_cast<std::size_t>(width - 1);
    std::vector<cairo_glyph_t>& run = glyphs[w];
    const double x = left + glyphInset[w];
    const double y = top + baseline;
    // Blanks between two characters of the same width on a line go in as spaces, so that the line
    // stays one string in the PDF rather than pieces placed one by one. The last glyph of each
    // run is known by its line and column, so the gap is counted in cells.
    if (!run.empty() && lastGlyph[w].line == line && spaceGlyph) {
        const int apart = at - lastGlyph[w].column;
        const long cells = apart % width == 0 ? apart / width - 1 : 0;
        // The spaces count among the page's marks, which bound what a page holds.
        if (cells >= 1 && cells <= kBlanksAsSpaces && marks + cells < kMarksPerPage) {
            marks += cells;
            const double from = run.back().x;
            const double advance = width * g.cellWidth;
            for (int i = 1; i <= static_cast<int>(cells); ++i)
                run.push_back({*spaceGlyph, from + i * advance, y});
        }
    }
    run.push_back({glyphIndex[byte], x, y});
    lastGlyph[w] = {line, at};
    if (run.size() > kBatch) flush();  // the page's text is then set as it comes
}

void SheetRenderer::State::flush(bool pageEnd) {
    if (!labels.empty()) {
        cairo_set_scaled_font(cr, labelFont);
        cairo_show_glyphs(cr, labels.data(), static_cast<int>(labels.size()));
        labels.clear();
    }
    if (!lineCells.empty()) {
        drawGrid();
        lineCells.clear();
    }
    if (!blocks.empty()) {
        for (const box::Area& a : blocks)
            cairo_rectangle(cr, a.left, a.top, a.right - a.left, a.bottom - a.top);
        cairo_fill(cr);
        blocks.clear();
    }
    drawText(pageEnd);
}

void SheetRenderer::State::showPieces(cairo_t* target, const std::vector<TextPiece>& pieces) {
    for (std::size_t width = 0; width < fonts.size(); ++width) {
        std::vector<cairo_glyph_t>& run = glyphs[width];
        run.clear();
        for (const TextPiece& piece : pieces)
            if (piece.width == width) run.insert(run.end(), piece.glyphs.begin(), piece.glyphs.end());
        if (run.empty()) continue;
        cairo_set_scaled_font(target, fonts[width]);
        cairo_show_glyphs(target, run.data(), static_cast<int>(run.size()));
        run.clear();
    }
}

namespace {

// FNV-1a over each glyph's index and place.
std::uint64_t keyOf(const std::vector<cairo_glyph_t>& glyphs) {
    std::uint64_t key = 14695981039346656037ULL;
    const auto mix = [&key](std::uint64_t value) { key = (key ^ value) * 1099511628211ULL; };
    for (const cairo_glyph_t& glyph : glyphs) {
        mix(glyph.index);
        mix(std::bit_cast<std::uint64_t>(glyph.x));
        mix(std::bit_cast<std::uint64_t>(glyph.y));
    }
    return key;
}

}  // namespace

void SheetRenderer::State::drawText(bool pageEnd) {
    if (!pageEnd || textSplit) {
        // Part of a page, or the rest of one whose text did not fit in a batch: set as it stands.
        for (std::size_t width = 0; width < glyphs.size(); ++width) {
            if (glyphs[width].empty()) continue;
            cairo_set_scaled_font(cr, fonts[width]);
            cairo_show_glyphs(cr, glyphs[width].data(), static_cast<int>(glyphs[width].size()));
            glyphs[width].clear();
        }
        textSplit = !pageEnd;
        previousPage.clear();
        return;
    }
    std::vector<TextPiece> pieces;
    for (std::size_t width = 0; width < glyphs.size(); ++width) {
        const std::vector<cairo_glyph_t>& run = glyphs[width];
        for (std::size_t from = 0; from < run.size();) {
            std::size_t to = from + 1;
            while (to < run.size() && run[to].y == run[from].y) ++to;
            TextPiece& piece =
                pieces.emplace_back(TextPiece{width,
                                              {run.begin() + static_cast<std::ptrdiff_t>(from),
                                               run.begin() + static_cast<std::ptrdiff_t>(to)}});
            piece.key = keyOf(piece.glyphs);
            from = to;
        }
    }
    for (std::vector<cairo_glyph_t>& run : glyphs) run.clear();
    std::vector<TextPiece> recurring;
    std::vector<TextPiece> own;
    for (TextPiece& piece : pieces) {
        const bool before = std::find(previousPage.begin(), previousPage.end(), piece) != previousPage.end();
        (before ? recurring : own).push_back(piece);
    }
    previousPage = std::move(pieces);
    const auto seen = recurring.empty()
                          ? textForms.end()
                          : std::find_if(textForms.begin(), textForms.end(),
                                         [&](const TextForm& f) { return f.pieces == recurring; });
    if (seen == textForms.end()) {
        if (!recurring.empty()) {
            if (textForms.size() == kGridsKept) {
                cairo_surface_destroy(textForms.back().surface);
                textForms.pop_back();
            }
            textForms.insert(textForms.begin(), TextForm{recurring, nullptr});
        }
        showPieces(cr, previousPage);  // the whole page, set on it alone
        return;
    }
    std::rotate(textForms.begin(), seen, seen + 1);
    TextForm& form = textForms.front();
    if (form.surface == nullptr) {
        cairo_rectangle_t page{0, 0, paper.widthPoints, paper.heightPoints};
        form.surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &page);
        cairo_t* draw = cairo_create(form.surface);
        showPieces(draw, form.pieces);
        cairo_destroy(draw);
    }
    cairo_set_source_surface(cr, form.surface, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    showPieces(cr, own);
}

namespace {

// Each stroke as its centre line, drawn with the pen's thickness and ends cut square.
void strokeLines(cairo_t* cr, const box::Strokes& strokes) {
    for (const box::Stroke& s : strokes.horizontal) {
        cairo_move_to(cr, s.from, s.at);
        cairo_line_to(cr, s.to, s.at);
    }
    for (const box::Stroke& s : strokes.vertical) {
        cairo_move_to(cr, s.at, s.from);
        cairo_line_to(cr, s.at, s.to);
    }
    cairo_stroke(cr);
}

// The same strokes as filled rectangles, the form kept for a drawing that recurs: cairo works out
// the area a fill covers from the corners of its path, but that of a stroke by tracing its
// outline, and it does so again for every page that shows the form.
void fillLines(cairo_t* cr, const box::Strokes& strokes, double thickness) {
    const double half = thickness / 2;
    for (const box::Stroke& s : strokes.horizontal)
        cairo_rectangle(cr, s.from, s.at - half, s.to - s.from, thickness);
    for (const box::Stroke& s : strokes.vertical)
        cairo_rectangle(cr, s.at - half, s.from, thickness, s.to - s.from);
    cairo_fill(cr);
}

}  // namespace

void SheetRenderer::State::drawGrid() {
    const auto seen =
        std::find_if(grids.begin(), grids.end(), [&](const Grid& grid) { return grid.cells == lineCells; });
    if (seen == grids.end()) {
        // Drawn on this page alone until it comes again.
        box::Strokes strokes;
        for (const LineCell& c : lineCells) {
            const double top = g.top + c.line * g.lineHeight;
            box::addStrokes(c.byte,
                            {g.left + c.column * g.cellWidth, top,
                             g.left + (c.column + c.width) * g.cellWidth, top + g.lineHeight},
                            pen, strokes);
        }
        box::join(strokes);
        strokeLines(cr, strokes);
        if (grids.size() == kGridsKept) {
            cairo_surface_destroy(grids.back().surface);
            grids.pop_back();
        }
        grids.insert(grids.begin(), Grid{lineCells, std::move(strokes), nullptr});
        return;
    }
    std::rotate(grids.begin(), seen, seen + 1);
    Grid& grid = grids.front();
    if (grid.surface == nullptr) {
        cairo_rectangle_t page{0, 0, paper.widthPoints, paper.heightPoints};
        grid.surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &page);
        cairo_t* draw = cairo_create(grid.surface);
        fillLines(draw, grid.strokes, pen.thickness);
        cairo_destroy(draw);
    }
    cairo_set_source_surface(cr, grid.surface, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
}

void SheetRenderer::State::endPage() {
    if (!inked && blankPages == BlankPages::LeftOut) return;
    flush(true);
    cairo_show_page(cr);
    ++finishedPages;
    inked = false;
    marks = 0;
}

void SheetRenderer::State::label(std::string_view text, double at) {
    // Six tenths of a line high, the top of the letters a little below the line's top edge: the
    // labels under a card stand clear of its bottom border.
    const double size = 0.6 * g.lineHeight;
    if (labelFont == nullptr) {
        cairo_font_face_t* face =
            cairo_toy_font_face_create("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_matrix_t matrix;
        cairo_matrix_t identity;
        cairo_matrix_init_scale(&matrix, size, size);
        cairo_matrix_init_identity(&identity);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        labelFont = cairo_scaled_font_create(face, &matrix, &identity, options);
        cairo_font_options_destroy(options);
        cairo_font_face_destroy(face);
    }
    const double lineTop =
        g.top + static_cast<double>(std::min<long long>(line, g.linesPerPage)) * g.lineHeight;
    const double y = std::min(lineTop + 0.1 * g.lineHeight + size * 0.8, paper.heightPoints - 0.25 * size);
    double x = g.left + at * g.cellWidth;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e) continue;
        LabelGlyph& known = labelGlyphs[byte - 0x20];
        if (!known.looked) {
            known.looked = true;
            cairo_glyph_t* found = nullptr;
            int count = 0;
            if (cairo_scaled_font_text_to_glyphs(labelFont, 0, 0, &c, 1, &found, &count, nullptr, nullptr,
                                                 nullptr) == CAIRO_STATUS_SUCCESS &&
                count == 1) {
                cairo_text_extents_t extents;
                cairo_scaled_font_glyph_extents(labelFont, found, 1, &extents);
                known.index = found[0].index;
                known.advance = extents.x_advance;
            }
            cairo_glyph_free(found);
        }
        labels.push_back({known.index, x, y});
        x += known.advance;
    }
    if (labels.size() > kBatch) flush();
}

void SheetRenderer::label(std::string_view text, double column) {
    if (!state_->done) state_->label(text, column);
}

SheetRenderer::SheetRenderer(const PaperSize& paper, Sink sink, BlankPages blank)
    : state_(std::make_unique<State>(paper, std::move(sink), blank)) {}

SheetRenderer::~SheetRenderer() = default;

void SheetRenderer::feed(std::string_view bytes) {
    if (state_->done) return;
    for (char byte : bytes) state_->take(static_cast<unsigned char>(byte));
}

bool SheetRenderer::finish() {
    State& s = *state_;
    if (!s.done) {
        s.done = true;
        s.flush(true);
        // The page begun last is printed if it has anything on it; a document has one page at least,
        // unless blank pages are left out.
        const bool fedBlank = s.blankPages == BlankPages::Fed && s.finishedPages == 0;
        s.documentPages = s.finishedPages + (s.inked || fedBlank ? 1 : 0);
        cairo_surface_finish(s.surface);
    }
    return !s.sinkFailed && cairo_surface_status(s.surface) == CAIRO_STATUS_SUCCESS;
}

namespace {
int clamped(long long count) {
    return static_cast<int>(std::min<long long>(count, INT_MAX));
}
}  // namespace

int SheetRenderer::pages() const {
    if (state_->done) return clamped(state_->documentPages);
    return clamped(state_->finishedPages + (state_->inked ? 1 : 0));
}

int SheetRenderer::pagesFinished() const {
    return clamped(state_->finishedPages);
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
