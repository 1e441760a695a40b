// The card store: every numbered card with its 24 numbers, the job and page it was printed in and
// when, in an SQLite database that any number of companions share. A card's number is the next one
// of the database, never given twice, whoever writes and however often the companions restart.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CardPairReader.h"

// How long a writer waits for another one that holds the database before it gives up.
inline constexpr std::chrono::milliseconds kCardStoreTimeout{5000};

struct CardToStore {
    CardNumbers numbers{};
    int page = 1;
};

// The numbers a job's cards were given, or why they have none.
struct StoredCards {
    std::vector<long long> numbers;  // one for each card, in order; empty on failure
    std::string failure;             // "cards database /x/cards.sqlite: database is locked ..."
};

// A time as the store writes it: "2027-01-04T01:30:00Z" (UTC).
std::string utcText(std::chrono::system_clock::time_point when);

class CardStore {
   public:
    explicit CardStore(std::string path, std::chrono::milliseconds timeout = kCardStoreTimeout);
    const std::string& path() const { return path_; }

    // Stores the cards of one job, all or none, in one transaction, and gives them their numbers.
    // The database is opened (and made, with its folder there) for each job, so one that could not
    // be used for a job is tried again for the next. `numbered`, if given, is told the number the
    // first card gets as soon as the transaction holds the database, before the cards are written:
    // the job's cards then get that number and the ones after it, unless the store fails. A store
    // that fails before that point never calls it.
    StoredCards store(const std::string& job, const std::vector<CardToStore>& cards,
                      std::chrono::system_clock::time_point printed,
                      const std::function<void(long long first)>& numbered = {}) const;

   private:
    std::string path_;
    std::chrono::milliseconds timeout_;
};

// A card as the store holds it.
struct StoredCard {
    long long number = 0;
    CardNumbers numbers{};
};

// The store as the hall reads it: opened read-only, never written.
class CardLookup {
   public:
    // The database is opened at the first look-up, and again after one that failed, so a store
    // that is made or mended later is found.
    explicit CardLookup(std::string path);
    ~CardLookup();
    CardLookup(const CardLookup&) = delete;
    CardLookup& operator=(const CardLookup&) = delete;

    // The card of that number; nothing for a number no card has. Throws std::runtime_error with
    // the reason when the database cannot be read. One thread at a time.
    std::optional<StoredCard> card(long long number);

   private:
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    void close();
};
