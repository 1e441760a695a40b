#include "NumberedSheets.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <utility>

namespace {

// Where each card's label begins, in normal columns: under the middle of its left border, which is
// drawn through the middle of its character cell. A box line is printed
// double width, so its 4 blanks and 18 characters to the right card take twice the columns.
constexpr std::array<double, 2> kBoxedLabels{9, 45};
constexpr std::array<double, 2> kPlainLabels{4.5, 22.5};

// The most of a numbered job's PDF kept back while its transaction is still open; past that the
// drawing waits for the commit.
constexpr std::size_t kHeldMost = std::size_t{4} << 20;

}  // namespace

std::string cardLabel(long long number) {
    return "Card " + std::to_string(number);
}

NumberedSheets::NumberedSheets(const PaperSize& paper, SheetRenderer::Sink sink,
                               SheetRenderer::BlankPages blank, const CardStore& store, std::string job,
                               Replay replay)
    : paper_(paper),
      sink_(std::move(sink)),
      blank_(blank),
      reader_(blank == SheetRenderer::BlankPages::LeftOut),
      replay_(std::move(replay)),
      store_(store),
      job_(std::move(job)) {}

void NumberedSheets::feed(std::string_view bytes) {
    reader_.feed(bytes);
    if (!replay_) bytes_.append(bytes);
}

bool NumberedSheets::draw(const std::vector<long long>* numbers, const SheetRenderer::Sink& sink) {
    renderer_.reset();
    renderer_.emplace(paper_, sink, blank_);
    const std::vector<PrintedPair>& pairs = reader_.pairs();
    std::uint64_t at = 0;  // where in the stream the next piece begins
    std::size_t next = 0;  // the next pair to label
    const auto take = [&](std::string_view piece) {
        // Each pair's labels right after its last line.
        while (numbers != nullptr && next < pairs.size() && pairs[next].end <= at + piece.size()) {
            const auto upTo = static_cast<std::size_t>(pairs[next].end - at);
            renderer_->feed(piece.substr(0, upTo));
            piece.remove_prefix(upTo);
            at += upTo;
            const auto& columns = pairs[next].boxed ? kBoxedLabels : kPlainLabels;
            for (std::size_t card = 0; card < 2; ++card)
                renderer_->label(cardLabel((*numbers)[2 * next + card]), columns[card]);
            ++next;
        }
        renderer_->feed(piece);
        at += piece.size();
        return true;
    };
    const bool read = replay_ ? replay_(take) : take(bytes_);
    return renderer_->finish() && read;
}

bool NumberedSheets::finish() {
    const std::vector<PrintedPair>& pairs = reader_.pairs();
    bool drawn = false;
    if (pairs.empty()) {
        drawn = draw(nullptr, sink_);
    } else {
        std::vector<CardToStore> cards;
        cards.reserve(pairs.size() * 2);
        for (const PrintedPair& pair : pairs)
            for (const CardNumbers& card : pair.cards) cards.push_back({card, pair.page});

        // The cards are written on a thread of their own while the sheets are drawn.
        std::promise<long long> firstKnown;
        std::future<long long> first = firstKnown.get_future();
        std::atomic<bool> settled{false};
        std::future<StoredCards> writing = std::async(std::launch::async, [&]() {
            bool told = false;
            StoredCards stored;
            try {
                stored = store_.store(job_, cards, std::chrono::system_clock::now(), [&](long long number) {
                    told = true;
                    firstKnown.set_value(number);
                });
            } catch (const std::exception& e) {
                stored = {{}, "cards database " + store_.path() + ": " + e.what()};
            }
            if (!told) firstKnown.set_value(0);
            settled.store(true, std::memory_order_release);
            return stored;
        });

        std::vector<long long> numbers;
        if (const long long next = first.get(); next > 0) {
            numbers.reserve(cards.size());
            for (std::size_t i = 0; i < cards.size(); ++i)
                numbers.push_back(next + static_cast<long long>(i));
        }
        std::optional<StoredCards> stored;
        const auto outcome = [&]() -> const StoredCards& {
            if (!stored) stored = writing.get();
            return *stored;
        };
        // The numbers drawn are the ones committed: anything else is drawn again.
        const auto committed = [&]() { return outcome().failure.empty() && outcome().numbers == numbers; };

        if (!numbers.empty()) {
            // Until the commit the PDF is kept back; then it goes out as it comes. Kept back for
            // a store that fails, it is dropped.
            std::string held;
            enum class Out { Held, Passed, Dropped } out = Out::Held;
            const auto holding = [&](const unsigned char* data, std::size_t size) {
                if (out == Out::Held &&
                    (settled.load(std::memory_order_acquire) || held.size() + size > kHeldMost)) {
                    out = committed() ? Out::Passed : Out::Dropped;
                    if (out == Out::Passed && !held.empty() &&
                        !sink_(reinterpret_cast<const unsigned char*>(held.data()), held.size()))
                        return false;
                    held = std::string();
                }
                if (out == Out::Held) held.append(reinterpret_cast<const char*>(data), size);
                return out == Out::Dropped || (out == Out::Passed ? sink_(data, size) : true);
            };
            drawn = draw(&numbers, holding);
            if (out == Out::Held) {
                out = committed() ? Out::Passed : Out::Dropped;
                if (out == Out::Passed && !held.empty())
                    drawn = sink_(reinterpret_cast<const unsigned char*>(held.data()), held.size()) && drawn;
            }
        }
        const StoredCards& result = outcome();
        failed_ = !result.failure.empty();
        if (failed_) {
            numbering_ = "no card numbers: " + result.failure;
            drawn = draw(nullptr, sink_);
        } else {
            numbering_ = "cards " + std::to_string(result.numbers.front()) + " to " +
                         std::to_string(result.numbers.back());
            if (result.numbers != numbers) drawn = draw(&result.numbers, sink_);
        }
    }
    bytes_ = std::string();
    return drawn;
}
