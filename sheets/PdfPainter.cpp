// The printer's marks on PDF pages: the type set up once, the text of each page in strings of
// glyphs, the line drawing in strokes, and the forms of what recurs.
#include "PdfPainter.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <utility>

#include "cp437/Cp437.h"

namespace {

constexpr double kMaxPagePoints = 14400;  // the largest page a PDF may have (200 inches)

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

bool PdfPainter::TextPiece::operator==(const TextPiece& other) const {
    return key == other.key && width == other.width &&
           std::equal(glyphs.begin(), glyphs.end(), other.glyphs.begin(), other.glyphs.end(),
                      [](const cairo_glyph_t& a, const cairo_glyph_t& b) {
                          return a.index == b.index && a.x == b.x && a.y == b.y;
                      });
}

PdfPainter::PdfPainter(const PaperSize& requested, Sink sink)
    : sink_(std::move(sink)),
      paper_(usable(requested)),
      g_(sheetGeometry(paper_)),
      pen_{g_.stroke, g_.doubleOffset} {
    surface_ = cairo_pdf_surface_create_for_stream(&PdfPainter::write, this, paper_.widthPoints,
                                                   paper_.heightPoints);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "callora-sheets");
    cr_ = cairo_create(surface_);
    cairo_set_line_width(cr_, pen_.thickness);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);

    cairo_font_face_t* face = sharedMonospaceFace();
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    // The type is as tall as 90 % of a line and as wide as the columns: each glyph's advance is one
    // cell (two in double width), so a run of characters goes into the PDF as one string, with no
    // position of its own for every glyph.
    const double size = 0.9 * g_.lineHeight;
    cairo_matrix_t square;
    cairo_matrix_init_scale(&square, size, size);
    cairo_scaled_font_t* probe = cairo_scaled_font_create(face, &square, &identity, options);
    cairo_text_extents_t probeDigit;
    cairo_scaled_font_text_extents(probe, "0", &probeDigit);
    cairo_scaled_font_destroy(probe);
    const double across = probeDigit.x_advance > 0 ? size * g_.cellWidth / probeDigit.x_advance : size;
    for (int width = 1; width <= 2; ++width) {
        cairo_matrix_t matrix;
        cairo_matrix_init_scale(&matrix, across * width, size);
        fonts_[static_cast<std::size_t>(width - 1)] =
            cairo_scaled_font_create(face, &matrix, &identity, options);
    }
    cairo_font_options_destroy(options);
    cairo_font_face_destroy(face);

    for (int byte = 0x20; byte < 0x100; ++byte) {
        const std::string utf8 = cp437::toUtf8(std::string(1, static_cast<char>(byte)));
        cairo_glyph_t* found = nullptr;
        int count = 0;
        if (cairo_scaled_font_text_to_glyphs(fonts_[0], 0, 0, utf8.data(), static_cast<int>(utf8.size()),
                                             &found, &count, nullptr, nullptr,
                                             nullptr) == CAIRO_STATUS_SUCCESS &&
            count == 1) {
            glyphIndex_[static_cast<std::size_t>(byte)] = found[0].index;
            if (byte == ' ') spaceGlyph_ = found[0].index;
        }
        cairo_glyph_free(found);
    }
    cairo_text_extents_t digit;
    cairo_scaled_font_text_extents(fonts_[0], "0", &digit);
    glyphInset_ = {(g_.cellWidth - digit.x_advance) / 2, g_.cellWidth - digit.x_advance};
    baseline_ = (g_.lineHeight - digit.height) / 2 - digit.y_bearing;
}

PdfPainter::~PdfPainter() {
    sinkFailed_ = true;  // an unfinished document is dropped, not written
    for (cairo_scaled_font_t* font : fonts_) cairo_scaled_font_destroy(font);
    if (labelFont_ != nullptr) cairo_scaled_font_destroy(labelFont_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

cairo_status_t PdfPainter::write(void* closure, const unsigned char* data, unsigned int length) {
    PdfPainter& painter = *static_cast<PdfPainter*>(closure);
    if (painter.sinkFailed_) return CAIRO_STATUS_WRITE_ERROR;
    bool written = false;
    try {
        written = painter.sink_(data, length);
    } catch (...) {
        written = false;
    }
    if (!written) painter.sinkFailed_ = true;
    return written ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

long PdfPainter::print(const PrinterModel::Mark& mark) {
    using Ink = PrinterModel::Ink;
    const double left = g_.left + mark.column * g_.cellWidth;
    const double top = g_.top + static_cast<double>(mark.line) * g_.lineHeight;
    switch (mark.ink) {
        case Ink::Line:
            lineCells_.push_back({static_cast<std::int32_t>(mark.line),
                                  static_cast<std::int16_t>(mark.column),
                                  static_cast<std::uint8_t>(mark.width), mark.byte});
            if (lineCells_.size() > kBatch) flush();
            return 0;
        case Ink::Block:
            blocks_.push_back(*box::blockArea(
                mark.byte, {left, top, left + mark.width * g_.cellWidth, top + g_.lineHeight}));
            if (blocks_.size() > kBatch) flush();
            return 0;
        case Ink::Glyph: break;
        case Ink::None: return 0;
    }
    const auto w = static_cast<std::size_t>(mark.width - 1);
    std::vector<cairo_glyph_t>& run = glyphs_[w];
    const double x = left + glyphInset_[w];
    const double y = top + baseline_;
    // Blanks between two characters of the same width on a line go in as spaces, so that the line
    // stays one string in the PDF rather than pieces placed one by one. The last glyph of each
    // run is known by its line and column, so the gap is counted in cells. The spaces count among
    // the page's marks, which bound what a page holds.
    long spaces = 0;
    if (!run.empty() && lastGlyph_[w].line == mark.line && spaceGlyph_) {
        const int apart = mark.column - lastGlyph_[w].column;
        const long cells = apart % mark.width == 0 ? apart / mark.width - 1 : 0;
        if (cells >= 1 && cells <= kBlanksAsSpaces && cells < mark.room) {
            spaces = cells;
            const double from = run.back().x;
            const double advance = mark.width * g_.cellWidth;
            for (int i = 1; i <= static_cast<int>(cells); ++i)
                run.push_back({*spaceGlyph_, from + i * advance, y});
        }
    }
    run.push_back({glyphIndex_[mark.byte], x, y});
    lastGlyph_[w] = {mark.line, mark.column};
    if (run.size() > kBatch) flush();  // the page's text is then set as it comes
    return spaces;
}

void PdfPainter::flush(bool pageEnd) {
    if (!labels_.empty()) {
        cairo_set_scaled_font(cr_, labelFont_);
        cairo_show_glyphs(cr_, labels_.data(), static_cast<int>(labels_.size()));
        labels_.clear();
    }
    if (!lineCells_.empty()) {
        drawGrid();
        lineCells_.clear();
    }
    if (!blocks_.empty()) {
        for (const box::Area& a : blocks_)
            cairo_rectangle(cr_, a.left, a.top, a.right - a.left, a.bottom - a.top);
        cairo_fill(cr_);
        blocks_.clear();
    }
    drawText(pageEnd);
}

void PdfPainter::showPieces(cairo_t* target, const std::vector<TextPiece>& pieces) {
    for (std::size_t width = 0; width < fonts_.size(); ++width) {
        std::vector<cairo_glyph_t>& run = glyphs_[width];
        run.clear();
        for (const TextPiece& piece : pieces)
            if (piece.width == width) run.insert(run.end(), piece.glyphs.begin(), piece.glyphs.end());
        if (run.empty()) continue;
        cairo_set_scaled_font(target, fonts_[width]);
        cairo_show_glyphs(target, run.data(), static_cast<int>(run.size()));
        run.clear();
    }
}

void PdfPainter::drawText(bool pageEnd) {
    if (!pageEnd || textSplit_) {
        // Part of a page, or the rest of one whose text did not fit in a batch: set as it stands.
        for (std::size_t width = 0; width < glyphs_.size(); ++width) {
            if (glyphs_[width].empty()) continue;
            cairo_set_scaled_font(cr_, fonts_[width]);
            cairo_show_glyphs(cr_, glyphs_[width].data(), static_cast<int>(glyphs_[width].size()));
            glyphs_[width].clear();
        }
        textSplit_ = !pageEnd;
        previousPage_.clear();
        return;
    }
    std::vector<TextPiece> pieces;
    for (std::size_t width = 0; width < glyphs_.size(); ++width) {
        const std::vector<cairo_glyph_t>& run = glyphs_[width];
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
    for (std::vector<cairo_glyph_t>& run : glyphs_) run.clear();
    std::vector<TextPiece> recurring;
    std::vector<TextPiece> own;
    for (TextPiece& piece : pieces) {
        const bool before =
            std::find(previousPage_.begin(), previousPage_.end(), piece) != previousPage_.end();
        (before ? recurring : own).push_back(piece);
    }
    previousPage_ = std::move(pieces);
    auto* form = recurring.empty() ? nullptr : textForms_.find(recurring);
    if (form == nullptr) {
        if (!recurring.empty()) textForms_.add(std::move(recurring), {});
        showPieces(cr_, previousPage_);  // the whole page, set on it alone
        return;
    }
    RecurringForms<std::vector<TextPiece>, std::monostate>::show(
        cr_, *form, paper_.widthPoints, paper_.heightPoints,
        [&](cairo_t* recording) { showPieces(recording, form->key); });
    showPieces(cr_, own);
}

void PdfPainter::drawGrid() {
    auto* grid = grids_.find(lineCells_);
    if (grid == nullptr) {
        // Drawn on this page alone until it comes again.
        box::Strokes strokes;
        for (const LineCell& c : lineCells_) {
            const double top = g_.top + c.line * g_.lineHeight;
            box::addStrokes(c.byte,
                            {g_.left + c.column * g_.cellWidth, top,
                             g_.left + (c.column + c.width) * g_.cellWidth, top + g_.lineHeight},
                            pen_, strokes);
        }
        box::join(strokes);
        strokeLines(cr_, strokes);
        grids_.add(lineCells_, std::move(strokes));
        return;
    }
    RecurringForms<std::vector<LineCell>, box::Strokes>::show(
        cr_, *grid, paper_.widthPoints, paper_.heightPoints,
        [&](cairo_t* recording) { fillLines(recording, grid->kept, pen_.thickness); });
}

void PdfPainter::endPage() {
    flush(true);
    cairo_show_page(cr_);
}

void PdfPainter::label(std::string_view text, double at, long long line) {
    // Six tenths of a line high, the top of the letters a little below the line's top edge: the
    // labels under a card stand clear of its bottom border.
    const double size = 0.6 * g_.lineHeight;
    if (labelFont_ == nullptr) {
        // The face of the sheet's own type, found once: looking up another one would cost the
        // program a second search of the system's fonts.
        cairo_font_face_t* face = cairo_font_face_reference(cairo_scaled_font_get_font_face(fonts_[0]));
        cairo_matrix_t matrix;
        cairo_matrix_t identity;
        cairo_matrix_init_scale(&matrix, size, size);
        cairo_matrix_init_identity(&identity);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        labelFont_ = cairo_scaled_font_create(face, &matrix, &identity, options);
        cairo_font_options_destroy(options);
        cairo_font_face_destroy(face);
    }
    const double lineTop =
        g_.top + static_cast<double>(std::min<long long>(line, g_.linesPerPage)) * g_.lineHeight;
    const double y = std::min(lineTop + 0.1 * g_.lineHeight + size * 0.8, paper_.heightPoints - 0.25 * size);
    double x = g_.left + at * g_.cellWidth;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e) continue;
        LabelGlyph& known = labelGlyphs_[byte - 0x20];
        if (!known.looked) {
            known.looked = true;
            cairo_glyph_t* found = nullptr;
            int count = 0;
            if (cairo_scaled_font_text_to_glyphs(labelFont_, 0, 0, &c, 1, &found, &count, nullptr, nullptr,
                                                 nullptr) == CAIRO_STATUS_SUCCESS &&
                count == 1) {
                cairo_text_extents_t extents;
                cairo_scaled_font_glyph_extents(labelFont_, found, 1, &extents);
                known.index = found[0].index;
                known.advance = extents.x_advance;
            }
            cairo_glyph_free(found);
        }
        labels_.push_back({known.index, x, y});
        x += known.advance;
    }
    if (labels_.size() > kBatch) flush();
}

bool PdfPainter::finish() {
    flush(true);
    cairo_surface_finish(surface_);
    return ok();
}
