/*
 * Turns a code page 437 byte into the strokes or the filled area that draw it. A table of arms per
 * character is turned at compile time into a lookup by byte, which isLine and addStrokes read.
 * addStrokes handles a character as two independent axes, each told what crosses it, so one
 * routine works out every corner, tee and crossing. Strokes pile up in the caller's Strokes over
 * many cells, and join then merges the ones that touch.
 */
#include "BoxGlyphs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "cp437/Cp437.h"

namespace box {
namespace {

// The order of the values counts: std::max over two arms picks the heavier one, and None gives way
// to both others.
enum Line : std::uint8_t { None = 0, Single = 1, Double = 2 };

struct Arms {
    Line up;
    Line down;
    Line left;
    Line right;
};

struct Glyph {
    char32_t codePoint;
    Arms arms;
};

// clang-format off
constexpr Glyph kLineGlyphs[] = {
    {U'│', {Single, Single, None,   None}},   {U'─', {None,   None,   Single, Single}},
    {U'┌', {None,   Single, None,   Single}}, {U'┐', {None,   Single, Single, None}},
    {U'└', {Single, None,   None,   Single}}, {U'┘', {Single, None,   Single, None}},
    {U'├', {Single, Single, None,   Single}}, {U'┤', {Single, Single, Single, None}},
    {U'┬', {None,   Single, Single, Single}}, {U'┴', {Single, None,   Single, Single}},
    {U'┼', {Single, Single, Single, Single}},
    {U'║', {Double, Double, None,   None}},   {U'═', {None,   None,   Double, Double}},
    {U'╔', {None,   Double, None,   Double}}, {U'╗', {None,   Double, Double, None}},
    {U'╚', {Double, None,   None,   Double}}, {U'╝', {Double, None,   Double, None}},
    {U'╠', {Double, Double, None,   Double}}, {U'╣', {Double, Double, Double, None}},
    {U'╦', {None,   Double, Double, Double}}, {U'╩', {Double, None,   Double, Double}},
    {U'╬', {Double, Double, Double, Double}},
    {U'╒', {None,   Single, None,   Double}}, {U'╕', {None,   Single, Double, None}},
    {U'╘', {Single, None,   None,   Double}}, {U'╛', {Single, None,   Double, None}},
    {U'╞', {Single, Single, None,   Double}}, {U'╡', {Single, Single, Double, None}},
    {U'╤', {None,   Single, Double, Double}}, {U'╧', {Single, None,   Double, Double}},
    {U'╪', {Single, Single, Double, Double}},
    {U'╓', {None,   Double, None,   Single}}, {U'╖', {None,   Double, Single, None}},
    {U'╙', {Double, None,   None,   Single}}, {U'╜', {Double, None,   Single, None}},
    {U'╟', {Double, Double, None,   Single}}, {U'╢', {Double, Double, Single, None}},
    {U'╥', {None,   Double, Single, Single}}, {U'╨', {Double, None,   Single, Single}},
    {U'╫', {Double, Double, Single, Single}},
};
// clang-format on

constexpr std::array<std::optional<Arms>, 256> kArmsByByte = [] {
    std::array<std::optional<Arms>, 256> table{};
    for (const Glyph& glyph : kLineGlyphs) {
        const int byte = cp437::byteFor(glyph.codePoint);
        // A throw reached while a constexpr value is computed stops the build, so a character that
        // code page 437 lacks, or one listed twice, cannot get into the table.
        if (byte < 0 || table[static_cast<std::size_t>(byte)]) throw "line glyph without a byte of its own";
        table[static_cast<std::size_t>(byte)] = glyph.arms;
    }
    return table;
}();
// Catches a row left out: 11 single, 11 double and 18 mixed characters make 40.
static_assert(std::count_if(kArmsByByte.begin(), kArmsByByte.end(),
                            [](const auto& a) { return a.has_value(); }) == 40);

// One axis of a glyph seen from the strokes along it: `before`/`after` are its arms toward the
// cell's lower and higher edge (left and right, or up and down), `acrossBefore`/`acrossAfter` the
// arms of the other axis. Gives the strokes as (offset from the centre, from, to).
struct AxisStrokes {
    Line before;
    Line after;
    Line acrossBefore;
    Line acrossAfter;
    double low;  // cell edges along the axis
    double high;
    double centre;  // the cell's centre along the axis
    double half;    // half the pen's thickness
    double offset;  // a double line's distance from the centre

    template <class Add>
    void strokes(Add add) const {
        // In the table the two arms of one axis are either equal or one of them is None, so the
        // maximum is the style of whatever is there.
        const Line style = std::max(before, after);
        const Line across = std::max(acrossBefore, acrossAfter);
        if (style == None) return;
        const double offsets[2] = {-offset, offset};
        const int count = style == Double ? 2 : 1;
        for (int i = 0; i < count; ++i) {
            const double o = style == Double ? offsets[i] : 0;
            // Does the other axis have an arm on this stroke's side of the centre (both sides for
            // a single stroke, which lies on the centre)?
            const bool acrossOnSide = o < 0   ? acrossBefore != None
                                      : o > 0 ? acrossAfter != None
                                              : acrossBefore != None && acrossAfter != None;
            // Where an arm that ends inside the cell stops: at the centre, on the single stroke
            // across, or on the near or far one of a double stroke across.
            auto stop = [&](double direction) {
                if (across == None) return centre;
                // The stroke runs on by half a thickness to the outer edge of the one it meets,
                // which fills the corner. In ┌ the right arm starts at centre - half.
                if (across == Single) return centre + direction * half;
                // ╔ with offset 2 and half 0.5: the upper horizontal stroke has no arm on its
                // side, so it starts at centre - 2.5, the outer edge of the left vertical. The
                // lower one has the down arm on its side and starts at centre + 1.5, at the right
                // vertical.
                return acrossOnSide ? centre + direction * (half - offset)
                                    : centre + direction * (half + offset);
            };
            if (before != None && after != None) {
                // Where two double lines cross, a stroke is broken between the two strokes across,
                // which leaves the middle open. With offset 2 and half 0.5 it ends at centre - 1.5
                // and resumes at centre + 1.5. In ╠ only the right vertical stroke is broken; the
                // left one has no arm on its side and runs through.
                if (style == Double && across == Double && acrossOnSide) {
                    add(o, low, centre - offset + half);
                    add(o, centre + offset - half, high);
                } else {
                    add(o, low, high);
                }
            } else if (before != None) {
                add(o, low, stop(+1));
            } else {
                add(o, stop(-1), high);
            }
        }
    }
};

}  // namespace

bool isLine(unsigned char byte) {
    return kArmsByByte[byte].has_value();
}

// Appends to `out` and never clears it, so one Strokes can collect a whole page. A byte that is no
// line character leaves it unchanged.
bool addStrokes(unsigned char byte, const Area& cell, const Pen& pen, Strokes& out) {
    const std::optional<Arms>& arms = kArmsByByte[byte];
    if (!arms) return false;
    const double cx = (cell.left + cell.right) / 2;
    const double cy = (cell.top + cell.bottom) / 2;
    const double half = pen.thickness / 2;
    // `before` is the side with the lower coordinate. As y grows downward, up comes before down,
    // and a negative offset is the upper stroke.
    const AxisStrokes horizontal{arms->left, arms->right, arms->up, arms->down,      cell.left,
                                 cell.right, cx,          half,     pen.doubleOffset};
    horizontal.strokes([&](double o, double from, double to) {
        out.horizontal.push_back({cy + o, from, to});
    });
    const AxisStrokes vertical{arms->up,    arms->down, arms->left, arms->right,     cell.top,
                               cell.bottom, cy,         half,       pen.doubleOffset};
    vertical.strokes([&](double o, double from, double to) { out.vertical.push_back({cx + o, from, to}); });
    return true;
}

// Half blocks split at the same centre that the line strokes use, so ▀ and ▄ together cover the
// cell: a cell from 10 to 20 splits at 15.
std::optional<Area> blockArea(unsigned char byte, const Area& cell) {
    const double cx = (cell.left + cell.right) / 2;
    const double cy = (cell.top + cell.bottom) / 2;
    switch (byte) {
        case 0xDB: return cell;                                          // █
        case 0xDC: return Area{cell.left, cy, cell.right, cell.bottom};  // ▄
        case 0xDD: return Area{cell.left, cell.top, cx, cell.bottom};    // ▌
        case 0xDE: return Area{cx, cell.top, cell.right, cell.bottom};   // ▐
        case 0xDF: return Area{cell.left, cell.top, cell.right, cy};     // ▀
        default: return std::nullopt;
    }
}

namespace {

// Edges of neighbouring cells may differ by rounding, so points closer than this count as one.
constexpr double kSamePoint = 1e-6;

void joinAxis(std::vector<Stroke>& strokes) {
    // The comparison is exact because std::sort needs a strict ordering, which a comparison with a
    // tolerance would not give. The tolerance comes in only when neighbours are merged.
    std::sort(strokes.begin(), strokes.end(),
              [](const Stroke& a, const Stroke& b) { return a.at != b.at ? a.at < b.at : a.from < b.from; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < strokes.size(); ++kept) {
        Stroke joined = strokes[i++];
        // 0..10 and 10..20 become 0..20. The maximum keeps the longer end when a stroke lies
        // inside the one before it: 0..20 followed by 5..8 stays 0..20.
        while (i < strokes.size() && std::abs(strokes[i].at - joined.at) < kSamePoint &&
               strokes[i].from <= joined.to + kSamePoint)
            joined.to = std::max(joined.to, strokes[i++].to);
        // `kept` stays below `i`, so this overwrites only strokes already read.
        strokes[kept] = joined;
    }
    strokes.resize(kept);
}

}  // namespace

void join(Strokes& strokes) {
    joinAxis(strokes.horizontal);
    joinAxis(strokes.vertical);
}

}  // namespace box
