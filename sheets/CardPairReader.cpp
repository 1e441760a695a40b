#include "CardPairReader.h"

#include <algorithm>

#include "cp437/Cp437.h"

namespace {

constexpr int kLines = 13;  // of a pair, from its top border to its bottom border
constexpr std::size_t kWidth = 38;
constexpr std::size_t kLongest = 2 + kWidth + 1;  // DC2 SO, the text, CR
constexpr std::string_view kDoubleWidth = "\x12\x0e";
constexpr int kFreeRow = 2;

// The lines of a pair; '#' marks the two characters of a number.
using Layout = std::array<std::string_view, kLines>;

constexpr Layout kBoxed{
    "    ╔══════════════╗  ╔══════════════╗"_cp, "    ║ B  I  N  G  O║  ║ B  I  N  G  O║"_cp,
    "    ╠══╬══╬══╬══╬══╣  ╠══╬══╬══╬══╬══╣"_cp, "    ║##│##│##│##│##║  ║##│##│##│##│##║"_cp,
    "    ╠──┼──┼──┼──┼──╣  ╠──┼──┼──┼──┼──╣"_cp, "    ║##│##│##│##│##║  ║##│##│##│##│##║"_cp,
    "    ╠──┼──┼──┼──┼──╣  ╠──┼──┼──┼──┼──╣"_cp, "    ║##│##│FS│##│##║  ║##│##│FS│##│##║"_cp,
    "    ╠──┼──┼──┼──┼──╣  ╠──┼──┼──┼──┼──╣"_cp, "    ║##│##│##│##│##║  ║##│##│##│##│##║"_cp,
    "    ╠──┼──┼──┼──┼──╣  ╠──┼──┼──┼──┼──╣"_cp, "    ║##│##│##│##│##║  ║##│##│##│##│##║"_cp,
    "    ╚══╩══╩══╩══╩══╝  ╚══╩══╩══╩══╩══╝"_cp,
};

constexpr Layout kPlain{
    "    ----------------  ----------------", "    : B  I  N  G  O:  : B  I  N  G  O:",
    "    :--:--:--:--:--:  :--:--:--:--:--:", "    :##:##:##:##:##:  :##:##:##:##:##:",
    "    :--:--:--:--:--:  :--:--:--:--:--:", "    :##:##:##:##:##:  :##:##:##:##:##:",
    "    :--:--:--:--:--:  :--:--:--:--:--:", "    :##:##:FS:##:##:  :##:##:FS:##:##:",
    "    :--:--:--:--:--:  :--:--:--:--:--:", "    :##:##:##:##:##:  :##:##:##:##:##:",
    "    :--:--:--:--:--:  :--:--:--:--:--:", "    :##:##:##:##:##:  :##:##:##:##:##:",
    "    ----------------  ----------------",
};

static_assert([] {
    for (const Layout& layout : {kBoxed, kPlain})
        for (std::string_view line : layout)
            if (line.size() != kWidth) return false;
    return true;
}());

// The card row that a line of a pair holds, or -1 for the frame and the rules.
constexpr int rowOf(int line) {
    return line >= 3 && line <= 11 && line % 2 == 1 ? (line - 3) / 2 : -1;
}

// A field's two characters as a number: " 7" or "42"; -1 for anything else.
int fieldValue(char tens, char units) {
    if (units < '0' || units > '9') return -1;
    if (tens == ' ') return units == '0' ? -1 : units - '0';
    if (tens < '1' || tens > '9') return -1;
    return (tens - '0') * 10 + (units - '0');
}

// Whether `text` is line `line` of `layout`; the numbers of a row line go into `pair`.
bool matches(const Layout& layout, int line, std::string_view text, PrintedPair& pair) {
    const std::string_view form = layout[static_cast<std::size_t>(line)];
    if (text.size() != kWidth) return false;
    const int row = rowOf(line);
    int field = 0;
    for (std::size_t at = 0; at < kWidth; ++at) {
        if (form[at] != '#') {
            if (text[at] != form[at]) return false;
            continue;
        }
        const int value = fieldValue(text[at], text[at + 1]);
        ++at;
        // Ten fields to a row line, five a card; the free row has four a card, N left out.
        const int perCard = row == kFreeRow ? 4 : 5;
        const int card = field / perCard;
        int column = field % perCard;
        if (row == kFreeRow && column >= 2) ++column;
        ++field;
        if (value < column * 15 + 1 || value > column * 15 + 15) return false;
        int index = row * 5 + column;
        if (row > kFreeRow || (row == kFreeRow && column > 2)) --index;
        pair.cards[static_cast<std::size_t>(card)][static_cast<std::size_t>(index)] = value;
    }
    return true;
}

// Whether any of the bytes prints something.
bool inked(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0xff;
    });
}

}  // namespace

std::array<std::array<int, 5>, 5> cardGrid(const CardNumbers& numbers) {
    std::array<std::array<int, 5>, 5> grid{};
    std::size_t next = 0;
    for (std::size_t row = 0; row < 5; ++row)
        for (std::size_t column = 0; column < 5; ++column)
            grid[row][column] = row == 2 && column == 2 ? 0 : numbers[next++];
    return grid;
}

CardPairReader::CardPairReader(bool blankPagesLeftOut) : leftOut_(blankPagesLeftOut) {
    line_.reserve(kLongest);
}

void CardPairReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        // A line's bytes at a time: up to its line feed, or the end of this piece.
        const std::size_t feed = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, feed == std::string_view::npos ? bytes.size() : feed);
        std::size_t pageFrom = 0;  // where in the piece the current page begins
        for (std::size_t formFeed = piece.find('\x0c'); formFeed != std::string_view::npos;
             formFeed = piece.find('\x0c', formFeed + 1)) {
            if (!pageInked_) pageInked_ = inked(piece.substr(pageFrom, formFeed - pageFrom));
            if (!leftOut_ || pageInked_) ++page_;
            pageInked_ = false;
            pageFrom = formFeed + 1;
        }
        if (!pageInked_) pageInked_ = inked(piece.substr(pageFrom));
        if (line_.size() + piece.size() <= kLongest)
            line_.append(piece);
        else
            lineTooLong_ = true;
        offset_ += piece.size();
        bytes.remove_prefix(piece.size());
        if (feed != std::string_view::npos) {
            ++offset_;
            bytes.remove_prefix(1);
            endLine();
        }
    }
}

void CardPairReader::endLine() {
    const bool ended = !lineTooLong_ && !line_.empty() && line_.back() == '\r';
    std::string_view text = line_;
    if (ended) text.remove_suffix(1);
    const bool boxedLine = ended && text.substr(0, kDoubleWidth.size()) == kDoubleWidth;
    const std::string_view boxedText = boxedLine ? text.substr(kDoubleWidth.size()) : std::string_view{};
    const std::string_view plainText = ended ? text : std::string_view{};

    const auto step = [&](int& at, const Layout& layout, std::string_view lineText, bool boxed) {
        if (at > 0 && (pair_.boxed != boxed || !matches(layout, at, lineText, pair_)))
            at = 0;
        else if (at > 0)
            ++at;
        if (at == 0 && matches(layout, 0, lineText, pair_)) {
            at = 1;
            pair_.boxed = boxed;
            pair_.page = page_;
        }
        if (at == kLines) {
            pair_.end = offset_;
            pairs_.push_back(pair_);
            at = 0;
        }
    };
    step(boxedAt_, kBoxed, boxedText, true);
    step(plainAt_, kPlain, plainText, false);
    line_.clear();
    lineTooLong_ = false;
}
