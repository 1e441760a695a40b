// Window sizes as a terminal may report them, one after another, each with the width of the screen
// at that moment: the size the program works with and the message for a window too small must hold
// their invariants for every size, 0 and 65535 included.
//
// Input: records of five bytes, rows and columns as little-endian 16-bit numbers, then the screen's
// width (40 when the byte is odd, 80 when it is even).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "console/Screen.h"
#include "terminal/WindowSize.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string withoutBlanks(const std::string& text) {
    std::string out;
    for (const char c : text)
        if (c != ' ') out += c;
    return out;
}

void checkMessage(window::Size known, window::Size usable, int width) {
    const std::vector<std::string> lines = window::tooSmallLines(known, usable, width);
    std::ostringstream expected;
    expected << "CALLORA needs a terminal of at least " << width << " columns by " << Screen::kRows
             << " rows; this one has " << known.columns << " by " << known.rows << ". Please enlarge it.";
    const std::string message = expected.str();

    check(!lines.empty());
    check(lines.size() <= static_cast<std::size_t>(usable.rows));
    std::string joined;
    std::size_t longestWord = 0;
    std::istringstream words(message);
    for (std::string word; words >> word;) longestWord = std::max(longestWord, word.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        check(!line.empty() && line.size() <= static_cast<std::size_t>(usable.columns));
        check(line.front() != ' ' && line.back() != ' ');
        joined += (i == 0 ? "" : " ") + line;
    }
    // Nothing is lost or changed, only cut off at the last row.
    check(withoutBlanks(message).starts_with(withoutBlanks(joined)));
    // Where every word fits a line, lines break between words only, and a line takes every word that
    // fits on it.
    if (longestWord <= static_cast<std::size_t>(usable.columns)) {
        check(message.starts_with(joined));
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string next = lines[i + 1].substr(0, lines[i + 1].find(' '));
            check(lines[i].size() + 1 + next.size() > static_cast<std::size_t>(usable.columns));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    window::Size known{25, 80};  // what the terminal description gives before the first report
    for (std::size_t at = 0; at + 5 <= size; at += 5) {
        const window::Size reported{data[at] | (data[at + 1] << 8), data[at + 2] | (data[at + 3] << 8)};
        const int width = (data[at + 4] & 1) != 0 ? 40 : 80;

        const window::Size previous = known;
        known = window::known(reported, previous);
        check(known.rows == (reported.rows > 0 ? reported.rows : previous.rows));
        check(known.columns == (reported.columns > 0 ? reported.columns : previous.columns));

        const window::Size usable = window::usable(known);
        check(usable.rows >= 1 && usable.rows <= window::kLargest.rows);
        check(usable.columns >= 1 && usable.columns <= window::kLargest.columns);
        check(usable.rows == std::min(known.rows, window::kLargest.rows));
        check(usable.columns == std::min(known.columns, window::kLargest.columns));

        const bool holds = window::holds(usable, width);
        check(holds == (known.rows >= Screen::kRows && known.columns >= width));
        if (!holds) checkMessage(known, usable, width);
    }
    return 0;
}
