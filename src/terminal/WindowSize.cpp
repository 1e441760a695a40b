/*
 * Turns a reported window size into one to work with, and words the message for a window too
 * small. known fills in unknown sides and usable clamps the result. The fit and the line breaks go
 * by the clamped size, while the message quotes the unclamped one.
 */
#include "terminal/WindowSize.h"

#include <algorithm>
#include <sstream>

#include "console/Screen.h"

namespace window {

Size known(Size reported, Size previous) {
    return {reported.rows > 0 ? reported.rows : previous.rows,
            reported.columns > 0 ? reported.columns : previous.columns};
}

Size usable(Size known) {
    return {std::clamp(known.rows, 1, kLargest.rows), std::clamp(known.columns, 1, kLargest.columns)};
}

bool holds(Size usable, int width) {
    return usable.rows >= Screen::kRows && usable.columns >= width;
}

std::vector<std::string> tooSmallLines(Size known, Size usable, int width) {
    std::ostringstream message;
    message << "CALLORA needs a terminal of at least " << width << " columns by " << Screen::kRows
            << " rows; this one has " << known.columns << " by " << known.rows << ". Please enlarge it.";
    // At least 1, since erasing 0 characters in the loop below would never shorten a long word.
    const auto lineLength = static_cast<std::size_t>(std::max(usable.columns, 1));
    const auto lineCount = static_cast<std::size_t>(std::max(usable.rows, 1));

    std::vector<std::string> lines;
    std::string line;
    std::istringstream words(message.str());
    for (std::string word; words >> word;) {
        if (!line.empty() && line.size() + 1 + word.size() <= lineLength) {
            line += ' ';
            line += word;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        // At 3 columns, CALLORA gives the lines CAL and LOR here, and A begins the next line.
        for (; word.size() > lineLength; word.erase(0, lineLength))
            lines.push_back(word.substr(0, lineLength));
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    if (lines.size() > lineCount) lines.resize(lineCount);
    return lines;
}

}  // namespace window
