#include "CardStore.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS cards ("
    " number INTEGER PRIMARY KEY AUTOINCREMENT,"  // AUTOINCREMENT: a number is never given again
    " numbers TEXT NOT NULL,"                     // the 24 numbers row by row, blank between
    " job TEXT NOT NULL,"
    " page INTEGER NOT NULL,"
    " printed TEXT NOT NULL)";  // UTC, 2027-01-04T01:30:00Z

// "5 s", "0.25 s".
std::string seconds(std::chrono::milliseconds time) {
    std::string text = std::to_string(time.count() / 1000);
    if (const long long part = time.count() % 1000; part != 0) {
        text += "." + std::to_string(1000 + part).substr(1);
        while (text.back() == '0') text.pop_back();
    }
    return text + " s";
}

std::string reason(sqlite3* db, const std::string& path, std::chrono::milliseconds timeout) {
    std::string text = "cards database " + path + ": ";
    if (db == nullptr) return text + "out of memory";
    const int code = sqlite3_errcode(db);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return text + "locked by another writer for more than " + seconds(timeout);
    text += sqlite3_errmsg(db);
    if (code == SQLITE_CANTOPEN || code == SQLITE_READONLY || code == SQLITE_IOERR) {
        // SQLite names the last file it failed on, which may be one of its own beside the database
        // (the -shm of a folder that cannot be written): the folder and the file say more.
        const std::filesystem::path file(path);
        const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
        const bool refused = ::access(folder.c_str(), F_OK) != 0 ||
                             ::access(folder.c_str(), W_OK | X_OK) != 0 ||
                             (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), R_OK | W_OK) != 0);
        const int problem = refused ? errno : sqlite3_system_errno(db);
        if (problem != 0) text += std::string(" (") + std::strerror(problem) + ")";
    }
    return text;
}

// The numbers as the store writes them, "5 20 33 ...", into `text`.
void numbersText(const CardNumbers& numbers, std::string& text) {
    text.clear();
    for (const int n : numbers) {
        if (!text.empty()) text += ' ';
        if (n >= 10) text += static_cast<char>('0' + n / 10 % 10);
        text += static_cast<char>('0' + n % 10);
    }
}

// The 24 numbers from their text; false for anything else.
bool parseNumbers(const char* text, CardNumbers& numbers) {
    if (text == nullptr) return false;
    std::istringstream in(text);
    for (int& n : numbers)
        if (!(in >> n) || n < 1 || n > 75) return false;
    std::string rest;
    return !(in >> rest);
}

}  // namespace

std::string utcText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

CardStore::CardStore(std::string path, std::chrono::milliseconds timeout)
    : path_(std::move(path)), timeout_(timeout) {}

StoredCards CardStore::store(const std::string& job, const std::vector<CardToStore>& cards,
                             std::chrono::system_clock::time_point printed,
                             const std::function<void(long long first)>& numbered) const {
    StoredCards result;
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    const auto exec = [&db](const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    bool ok =
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_extended_result_codes(db, 0);
        sqlite3_busy_timeout(db, static_cast<int>(timeout_.count()));
        // Readers (the hall) never wait for a writer, nor a writer for them. The hall runs as a user
        // of its own that may read the store's folder but not write it, so it cannot make the
        // write-ahead log and its index, nor can it read a WAL database without them: they stay
        // when the store is closed (emptied, not removed).
        int keep = 1;
        ok = sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep) == SQLITE_OK &&
             exec("PRAGMA journal_size_limit=0") && exec("PRAGMA journal_mode=WAL") &&
             exec("BEGIN IMMEDIATE") && exec(kSchema);
    }
    if (ok && numbered) {
        // The next number AUTOINCREMENT gives: past the highest ever given and the highest held.
        // No other writer can take it while this transaction holds the database.
        sqlite3_stmt* next = nullptr;
        ok = sqlite3_prepare_v2(
                 db,
                 "SELECT max(coalesce((SELECT max(seq) FROM sqlite_sequence WHERE name = 'cards'), 0),"
                 " coalesce((SELECT max(number) FROM cards), 0)) + 1",
                 -1, &next, nullptr) == SQLITE_OK &&
             sqlite3_step(next) == SQLITE_ROW;
        const long long first = ok ? sqlite3_column_int64(next, 0) : 0;
        sqlite3_finalize(next);
        if (ok) numbered(first);
    }
    if (ok) {
        ok = sqlite3_prepare_v2(db, "INSERT INTO cards (numbers, job, page, printed) VALUES (?, ?, ?, ?)", -1,
                                &insert, nullptr) == SQLITE_OK;
    }
    const std::string when = utcText(printed);
    // The job and the time are the same for every card: bound once, they stay bound.
    ok = ok && sqlite3_bind_text(insert, 2, job.c_str(), -1, SQLITE_STATIC) == SQLITE_OK &&
         sqlite3_bind_text(insert, 4, when.c_str(), -1, SQLITE_STATIC) == SQLITE_OK;
    result.numbers.reserve(cards.size());
    std::string numbers;
    for (std::size_t i = 0; ok && i < cards.size(); ++i) {
        numbersText(cards[i].numbers, numbers);
        ok = sqlite3_bind_text(insert, 1, numbers.data(), static_cast<int>(numbers.size()), SQLITE_STATIC) ==
                 SQLITE_OK &&
             sqlite3_bind_int(insert, 3, cards[i].page) == SQLITE_OK && sqlite3_step(insert) == SQLITE_DONE &&
             sqlite3_reset(insert) == SQLITE_OK;
        if (ok) result.numbers.push_back(sqlite3_last_insert_rowid(db));
    }
    sqlite3_finalize(insert);
    if (ok) ok = exec("COMMIT");
    if (!ok) {
        result.failure = reason(db, path_, timeout_);
        result.numbers.clear();
        if (db != nullptr && sqlite3_get_autocommit(db) == 0) exec("ROLLBACK");
    }
    sqlite3_close(db);
    return result;
}

CardLookup::CardLookup(std::string path) : path_(std::move(path)) {}

CardLookup::~CardLookup() {
    close();
}

void CardLookup::close() {
    sqlite3_finalize(select_);
    select_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

std::optional<StoredCard> CardLookup::card(long long number) {
    const auto fail = [this]() {
        const std::string text = reason(db_, path_, kCardStoreTimeout);
        close();
        throw std::runtime_error(text);
    };
    if (db_ == nullptr) {
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail();
        sqlite3_extended_result_codes(db_, 0);
        sqlite3_busy_timeout(db_, static_cast<int>(kCardStoreTimeout.count()));
        if (sqlite3_prepare_v2(db_, "SELECT numbers FROM cards WHERE number = ?", -1, &select_, nullptr) !=
            SQLITE_OK)
            fail();
    }
    sqlite3_reset(select_);
    if (sqlite3_bind_int64(select_, 1, number) != SQLITE_OK) fail();
    const int step = sqlite3_step(select_);
    if (step == SQLITE_DONE) {
        sqlite3_reset(select_);
        return std::nullopt;
    }
    if (step != SQLITE_ROW) fail();
    StoredCard card;
    card.number = number;
    if (!parseNumbers(reinterpret_cast<const char*>(sqlite3_column_text(select_, 0)), card.numbers)) {
        sqlite3_reset(select_);
        throw std::runtime_error("cards database " + path_ + ": card " + std::to_string(number) +
                                 " has no 24 numbers from 1 to 75");
    }
    sqlite3_reset(select_);
    return card;
}
