/*
 * Finds a paper size, by name or from the system's setting through libpaper, and works out from
 * its width and height the grid of 80 columns a page is printed on. The exact sizes kept here for
 * A4 and Letter win over libpaper's figures for them.
 */
#include "Paper.h"

#include <paper.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

constexpr double kInch = 72;
constexpr int kColumns = 80;
constexpr double kPitch = kInch / 10;       // 10 characters an inch
constexpr double kLineSpacing = kInch / 6;  // 6 lines an inch
constexpr double kSideMargin = kInch / 8;   // at least this either side of the 80 columns
constexpr double kTopMargin = kInch / 2;
constexpr double kFootMargin = kInch / 4;

const PaperSize kA4{"a4", 210 / 25.4 * kInch, 297 / 25.4 * kInch};
const PaperSize kLetter{"letter", 8.5 * kInch, 11 * kInch};

// std::tolower is undefined for a negative char, hence the step through unsigned char.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

std::optional<PaperSize> paperByName(std::string_view name) {
    const std::string lower = lowerCase(name);
    if (lower == kA4.name) return kA4;
    if (lower == kLetter.name) return kLetter;
    return std::nullopt;
}

PaperSize systemPaper(std::string* warning) {
    PaperSize paper = kA4;
    if (warning != nullptr) warning->clear();
    paperinit();
    // systempapername() hands over a malloc'ed string, so it is released with free().
    const std::unique_ptr<char, decltype(&std::free)> name(systempapername(), &std::free);
    if (name) {
        if (const struct paper* known = paperinfo(name.get())) {
            paper = {lowerCase(papername(known)), paperpswidth(known), paperpsheight(known)};
            // libpaper gives A4 in whole points; keep the exact size.
            if (std::optional<PaperSize> exact = paperByName(paper.name)) paper = *exact;
        } else if (warning != nullptr) {
            *warning = "the system's paper size \"" + std::string(name.get()) +
                       "\" is not known; drawing on " + paper.name + " paper";
        }
    }
    paperdone();
    return paper;
}

SheetGeometry sheetGeometry(const PaperSize& paper) {
    const double width = paper.widthPoints;
    const double height = paper.heightPoints;
    // Paper 306 points wide leaves 288 for 576 points of columns, so the scale is 0.5 and a column
    // 3.6 points. Wider paper never enlarges the grid.
    const double room = (width - 2 * kSideMargin) / (kColumns * kPitch);
    const double scale = std::isfinite(room) && room > 0 ? std::min(1.0, room) : 1.0;
    SheetGeometry g{};
    g.cellWidth = kPitch * scale;
    g.lineHeight = kLineSpacing * scale;
    g.left = (width - kColumns * g.cellWidth) / 2;
    g.top = kTopMargin * scale;
    // Letter gives (792 - 36 - 18) / 12 = 61.5, so 61 lines. The small addend keeps a quotient
    // that rounding left just under a whole number from losing a line.
    const double lines = std::floor((height - g.top - kFootMargin * scale) / g.lineHeight + 1e-9);
    // At least one line, since the renderer divides by this count; the upper bound keeps the cast
    // within int.
    g.linesPerPage = std::isfinite(lines) && lines >= 1 ? static_cast<int>(std::min(lines, 1e6)) : 1;
    g.stroke = g.lineHeight / 15;
    g.doubleOffset = 2 * g.stroke;
    return g;
}
