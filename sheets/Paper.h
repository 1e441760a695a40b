// Paper sizes and where the printer's 80 columns stand on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PaperSize {
    std::string name;    // "a4", "letter", ...
    double widthPoints;  // 1/72 inch
    double heightPoints;
};

// The paper size the system is set to (libpaper: PAPERSIZE, /etc/papersize); A4 where none is set,
// and where the one set is not known, which `warning` then says (it is left empty otherwise).
PaperSize systemPaper(std::string* warning = nullptr);
// A4 or Letter by name (either case); nothing for any other name.
std::optional<PaperSize> paperByName(std::string_view name);

// Where the printer's character cells stand on a page, in points from the page's top left corner:
// 80 columns at 10 an inch and lines at 6 an inch, the columns centred across the paper. Paper too
// narrow for 8 inches and small margins gets the whole grid scaled down to fit.
struct SheetGeometry {
    double left;       // left edge of column 0
    double top;        // top edge of line 0
    double cellWidth;  // one column at normal width (double width takes two)
    double lineHeight;
    int linesPerPage;     // lines that fit on the paper; the next one goes on a new page
    double stroke;        // thickness of a box-drawing line
    double doubleOffset;  // the strokes of a double line stand this far either side of a single one
};
SheetGeometry sheetGeometry(const PaperSize& paper);
