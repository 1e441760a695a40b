#include "NumberedSheets.h"

#include <chrono>
#include <utility>
#include <vector>

namespace {

// Where each card's label begins, in normal columns: under the middle of its left border, which is
// drawn through the middle of its character cell. A box line is printed
// double width, so its 4 blanks and 18 characters to the right card take twice the columns.
constexpr std::array<double, 2> kBoxedLabels{9, 45};
constexpr std::array<double, 2> kPlainLabels{4.5, 22.5};

}  // namespace

std::string cardLabel(long long number) {
    return "Card " + std::to_string(number);
}

NumberedSheets::NumberedSheets(const PaperSize& paper, SheetRenderer::Sink sink,
                               SheetRenderer::BlankPages blank, const CardStore& store, std::string job)
    : reader_(blank == SheetRenderer::BlankPages::LeftOut),
      renderer_(paper, std::move(sink), blank),
      store_(store),
      job_(std::move(job)) {}

void NumberedSheets::feed(std::string_view bytes) {
    reader_.feed(bytes);
    bytes_.append(bytes);
}

bool NumberedSheets::finish() {
    const std::vector<PrintedPair>& pairs = reader_.pairs();
    StoredCards stored;
    if (!pairs.empty()) {
        std::vector<CardToStore> cards;
        cards.reserve(pairs.size() * 2);
        for (const PrintedPair& pair : pairs)
            for (const CardNumbers& card : pair.cards) cards.push_back({card, pair.page});
        stored = store_.store(job_, cards, std::chrono::system_clock::now());
        failed_ = !stored.failure.empty();
        if (failed_) {
            numbering_ = "no card numbers: " + stored.failure;
        } else {
            const long long first = stored.numbers.front();
            const long long last = stored.numbers.back();
            numbering_ = "cards " + std::to_string(first) + " to " + std::to_string(last);
        }
    }
    std::size_t from = 0;
    const std::string_view bytes = bytes_;
    for (std::size_t i = 0; i < pairs.size() && !failed_; ++i) {
        const auto end = static_cast<std::size_t>(pairs[i].end);
        renderer_.feed(bytes.substr(from, end - from));
        from = end;
        const auto& columns = pairs[i].boxed ? kBoxedLabels : kPlainLabels;
        for (std::size_t card = 0; card < 2; ++card)
            renderer_.label(cardLabel(stored.numbers[2 * i + card]), columns[card]);
    }
    renderer_.feed(bytes.substr(from));
    bytes_.clear();
    bytes_.shrink_to_fit();
    return renderer_.finish();
}
