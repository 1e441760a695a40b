// The line-drawing and block characters of code page 437 as strokes and areas in a character cell.
// Each line character names the arms it has (up, down, left, right), each single or double; the
// arms run from the cell's centre to its edges, so the strokes of neighbouring cells meet exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace box {

// A rectangle in points: a character cell or a filled area.
struct Area {
    double left;
    double top;
    double right;
    double bottom;
};

// A stroke along one axis: its centre line stands at `at` across the axis and runs from..to along it.
struct Stroke {
    double at;
    double from;
    double to;
    bool operator==(const Stroke&) const = default;
};

struct Strokes {
    std::vector<Stroke> horizontal;
    std::vector<Stroke> vertical;
    bool empty() const { return horizontal.empty() && vertical.empty(); }
    std::size_t size() const { return horizontal.size() + vertical.size(); }
    bool operator==(const Strokes&) const = default;
    void clear() {
        horizontal.clear();
        vertical.clear();
    }
};

struct Pen {
    double thickness;
    double doubleOffset;  // the strokes of a double line stand this far either side of the centre
};

// Whether `byte` is one of the line-drawing characters.
bool isLine(unsigned char byte);

// Adds the strokes of `byte` drawn in `cell`; false if it is not a line-drawing character.
bool addStrokes(unsigned char byte, const Area& cell, const Pen& pen, Strokes& out);

// The filled part of the cell for the block characters █ ▄ ▌ ▐ ▀; nothing for any other byte.
std::optional<Area> blockArea(unsigned char byte, const Area& cell);

// Joins the strokes that continue one another along the same line into one, in place; the
// strokes come out sorted.
void join(Strokes& strokes);

}  // namespace box
