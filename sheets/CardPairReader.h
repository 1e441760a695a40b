// Finds the card pairs in a card stream: the 13 lines of a pair as the caller prints them, in the box
// layout (each line DC2 SO, 38 characters, CR LF) or the plain one (38 characters, CR LF), with a
// number from its column's range in every field. Anything else in the stream is passed over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The 24 numbers of a card, row by row, each row B I N G O; the free space (the middle of row 3)
// is left out, so row 3 has four: B, I, G, O.
using CardNumbers = std::array<int, 24>;

// A card's 5 by 5 grid from its 24 numbers: row by row, 0 for the free space.
std::array<std::array<int, 5>, 5> cardGrid(const CardNumbers& numbers);

struct PrintedPair {
    std::uint64_t end = 0;  // where the pair's last line (its bottom border) ends in the stream
    int page = 1;           // the page of the stream it was printed on, from 1
    bool boxed = false;
    std::array<CardNumbers, 2> cards{};  // the left card, the right card
};

class CardPairReader {
   public:
    // With `blankPagesLeftOut` a form feed on a page where nothing is printed begins no new page,
    // as the renderer counts the pages it leaves out.
    explicit CardPairReader(bool blankPagesLeftOut = false);

    // The next bytes of the stream, in pieces of any size.
    void feed(std::string_view bytes);
    // The pairs found so far, in the order printed.
    const std::vector<PrintedPair>& pairs() const { return pairs_; }
    // Pages ended so far by a form feed.
    int pagesFinished() const { return page_ - 1; }

   private:
    void endLine();

    bool leftOut_;
    std::uint64_t offset_ = 0;
    std::string line_;          // the current line, without its CR LF; at most a card line's length
    bool lineTooLong_ = false;  // the current line is longer than any card line
    bool pageInked_ = false;    // something is printed on the current page
    int page_ = 1;
    int boxedAt_ = 0;  // lines of a box pair read so far, 0 when none is being read
    int plainAt_ = 0;
    PrintedPair pair_;
    std::vector<PrintedPair> pairs_;
};
