// Card sheets on which every card is numbered: the stream of a job is held until the job ends (or,
// where the caller keeps it in a file, read again from there) and the card pairs in it are found as
// it comes. At its end the cards are stored in the card store, in
// one transaction, while the job is drawn with each card's number in small type under the card:
// the store tells the first number as soon as it holds the database, and what is drawn goes out
// only once the transaction has been committed. A job whose cards cannot be stored is drawn
// without numbers, exactly as it would be without a store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardPairReader.h"
#include "CardStore.h"
#include "SheetRenderer.h"

class NumberedSheets {
   public:
    // Hands the whole stream fed so far, from its start, to `take` in pieces; false if it could not
    // (or `take` said to stop).
    using Replay = std::function<bool(const std::function<bool(std::string_view)>& take)>;

    // `job` names the job in the store. With `replay` the stream is not held: it is read again
    // through it to be drawn.
    NumberedSheets(const PaperSize& paper, SheetRenderer::Sink sink, SheetRenderer::BlankPages blank,
                   const CardStore& store, std::string job, Replay replay = {});

    // As SheetRenderer's.
    void feed(std::string_view bytes);
    bool finish();
    int pages() const { return renderer_ ? renderer_->pages() : 0; }
    // Pages ended so far by a form feed.
    int pagesFinished() const { return reader_.pagesFinished(); }

    // After finish(): what became of the numbers, for the job's line ("cards 1 to 20", "card 7",
    // "no card numbers: cards database /x: file is not a database"); empty for a job without cards.
    const std::string& numbering() const { return numbering_; }
    bool failed() const { return failed_; }

   private:
    // Draws the held stream into `sink`, the cards labelled with `numbers` (two a pair) or, with
    // none, without labels; true if the whole PDF went into the sink.
    bool draw(const std::vector<long long>* numbers, const SheetRenderer::Sink& sink);

    PaperSize paper_;
    SheetRenderer::Sink sink_;
    SheetRenderer::BlankPages blank_;
    CardPairReader reader_;
    Replay replay_;
    std::string bytes_;  // the stream, without a replay
    std::optional<SheetRenderer> renderer_;
    const CardStore& store_;
    std::string job_;
    std::string numbering_;
    bool failed_ = false;
};

// The text under a card: "Card 17".
std::string cardLabel(long long number);
