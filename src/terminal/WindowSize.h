// The terminal window the screen is shown in: the size the program works with, whatever the
// terminal reports, and the message it shows in a window too small for the screen.
#pragma once

#include <string>
#include <vector>

namespace window {

struct Size {
    int rows = 0;
    int columns = 0;
    bool operator==(const Size&) const = default;
};

// No window the program works with is larger than this. The screen needs 80 by 25 at most; the
// border colour fills what lies beyond it, up to here.
inline constexpr Size kLargest{256, 512};

// The size the terminal reports, a side it reports as 0 (unknown) keeping its value from `previous`.
Size known(Size reported, Size previous);
// The size to work with for a window of `known` size: each side at least 1 and at most kLargest.
Size usable(Size known);
// Whether a screen of 25 rows and `width` columns fits into a window of `usable` size.
bool holds(Size usable, int width);
// The message for a window too small for a screen `width` columns wide. It names the size the
// terminal reports (`known`) and is broken into lines of at most `usable.columns` characters
// between words (a word longer than a line is the only thing split), at most `usable.rows` of them.
std::vector<std::string> tooSmallLines(Size known, Size usable, int width);

}  // namespace window
