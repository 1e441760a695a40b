// The card pages: any card of the card store by its number, against the calls of the game.
//   /card/N        the card under B I N G O, its called numbers marked, the count called on it and
//                  its complete lines, drawn with the state in the HTML and kept live by the event
//                  stream
//   /card/N.json   the same as JSON
//   /card?n=N      the board page's form: sent on to /card/N
// A number no card has gets 404 with a page that says so, anything but a number 400, and a store
// that cannot be read 503 with a line in the log.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardCheck.h"
#include "CardStore.h"

namespace hall {

// What the card pages show of the game.
struct CardGame {
    int game = 0;
    std::vector<int> calls;
    std::string notice;  // where the run stands, "" while a game is played
};

struct CardReply {
    unsigned status = 200;
    std::string type;  // Content-Type
    std::string body;
    std::string location;  // for a redirection
    std::string log;       // a line for the log, where the request found a fault of the server's
};

class CardPages {
   public:
    // `database`: the card store, opened read-only at the first request.
    explicit CardPages(const std::string& database);

    // The answer to a GET of `path` with the query argument `n` (null when none came); nothing when
    // the path is not one of the card pages.
    std::optional<CardReply> answer(std::string_view path, const char* n, const CardGame& game);

   private:
    std::mutex mutex_;
    CardLookup lookup_;  // guarded by mutex_
};

// "17" or "0017" as 17; nothing for anything else (signs, blanks, more than 18 digits).
std::optional<long long> cardNumber(std::string_view text);

// The card's page: its state in the HTML, a script that follows the event stream.
std::string renderCardPage(const CardCheck& check, const CardGame& game);

// The form that asks for a card's number.
std::string cardForm(std::string_view label);
// The board page's section with that form, styled as the board.
std::string cardCheckSection();

}  // namespace hall
