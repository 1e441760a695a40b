// Checking a card by its number, through the real programs: the caller at a frozen clock prints 20
// cards into callora-sheets, which numbers and keeps them; callora-hall, with the same store and
// the same clock, calls numbers, and every card's page marks exactly the card's numbers among the
// calls so far, after every call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CalloraScreens.h"
#include "HallTesting.h"
#include "PrintingAtNoon.h"
#include "cards/CardReference.h"

namespace {

using namespace hall_test;
using e2e::answerToBoard;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// callora-sheets serving the test caller's FIFO, every job written into a folder and its cards
// numbered into `database`; stopped with SIGTERM at the end.
class Companion {
   public:
    Companion(const std::string& dir, const std::string& database) : log_(dir + "/sheets.log") {
        ::unlink(CALLORA_FIFO_PRINTER);
        EXPECT_EQ(::mkfifo(CALLORA_FIFO_PRINTER, 0600), 0) << std::strerror(errno);
        std::filesystem::create_directory(dir + "/out");
        std::vector<std::string> words{CALLORA_SHEETS_BINARY,
                                       "--serve",
                                       CALLORA_FIFO_PRINTER,
                                       "--out",
                                       dir + "/out",
                                       "--paper",
                                       "a4",
                                       "--cards",
                                       database};
        std::vector<char*> args;
        for (std::string& w : words) args.push_back(w.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, args[0], &files, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Companion() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unlink(CALLORA_FIFO_PRINTER);
    }
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;
    std::string log() const { return readAll(log_); }
    bool waitForLog(const std::string& text) const {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

   private:
    std::string log_;
    pid_t pid_ = -1;
};

// The cards of the store, by number: their 24 numbers.
std::map<long long, std::vector<int>> storedCards(const std::string& path) {
    std::map<long long, std::vector<int>> cards;
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT number, numbers FROM cards", -1, &select, nullptr) == SQLITE_OK)
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::istringstream in(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
            std::vector<int>& numbers = cards[sqlite3_column_int64(select, 0)];
            for (int n = 0; in >> n;) numbers.push_back(n);
        }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return cards;
}

// The numbers and the marks of /card/N.json, row by row, the free space as 0 and as marked.
struct CardJson {
    std::vector<int> numbers;
    std::vector<bool> called;
};

CardJson parseCard(const std::string& json) {
    CardJson card;
    const std::size_t numbers = json.find("\"numbers\": [");
    const std::size_t called = json.find("\"called\": [");
    const std::size_t lines = json.find("\"lines\": [");
    if (numbers == std::string::npos || called == std::string::npos || lines == std::string::npos)
        return card;
    static const std::regex number("null|[0-9]+");
    const std::string a = json.substr(numbers, called - numbers);
    for (std::sregex_iterator m(a.begin(), a.end(), number), end; m != end; ++m)
        card.numbers.push_back(m->str() == "null" ? 0 : std::stoi(m->str()));
    static const std::regex mark("true|false");
    const std::string b = json.substr(called, lines - called);
    for (std::sregex_iterator m(b.begin(), b.end(), mark), end; m != end; ++m)
        card.called.push_back(m->str() == "true");
    return card;
}

TEST(HallCards, EveryCardShowsItsNumbersAmongTheCallsAfterEveryCall) {
    ScratchDir dir;
    const std::string database = dir.path() + "/cards.sqlite";
    {
        Companion companion(dir.path(), database);
        ASSERT_TRUE(companion.waitForLog("serving ")) << companion.log();
        e2e::PtySession caller(e2e::printingAtNoon());
        ASSERT_TRUE(answerToBoard(caller, 'y', 'n', 'y'));
        caller.sendKeys("P20");
        ASSERT_TRUE(caller.waitForRows({{23, "? 20"}}));
        caller.sendKeys("\r");
        ASSERT_TRUE(companion.waitForLog("cards 1 to 20)")) << companion.log();
        caller.sendKeys("en");
        ASSERT_TRUE(caller.waitExit().has_value());
    }
    // The store holds the caller's cards, as the reference draws them for the clock at noon.
    const auto stored = storedCards(database);
    ASSERT_EQ(stored.size(), 20u);
    ReferenceRandom random{e2e::kNoonState};
    for (long long pair = 0; pair < 10; ++pair) {
        const ReferencePair columns = referencePair(random);
        for (std::size_t card = 0; card < 2; ++card) {
            std::vector<int> expected;
            for (std::size_t row = 0; row < 5; ++row)
                for (std::size_t column = 0; column < 5; ++column)
                    if (row != 2 || column != 2) expected.push_back(columns[card * 5 + column][row]);
            EXPECT_EQ(stored.at(2 * pair + static_cast<long long>(card) + 1), expected);
        }
    }

    Hall hall(HallOptions{.args = {"--cards", database}});
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    std::vector<int> calls;
    for (int call = 0; call <= 40; ++call) {
        if (call > 0) {
            hall.terminal().sendKeys("1");
            ASSERT_TRUE(hall.waitForState(
                [&](const std::string& json) { return callsIn(json).size() == calls.size() + 1; }));
        }
        calls = callsIn(get(hall.port(), "/state").body);
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(call));
        const std::set<int> called(calls.begin(), calls.end());
        for (const auto& [number, numbers] : stored) {
            const HttpReply reply = get(hall.port(), "/card/" + std::to_string(number) + ".json");
            ASSERT_EQ(reply.status, 200) << number;
            const CardJson card = parseCard(reply.body);
            ASSERT_EQ(card.numbers.size(), 25u) << reply.body;
            ASSERT_EQ(card.called.size(), 25u) << reply.body;
            std::size_t next = 0;
            for (std::size_t cell = 0; cell < 25; ++cell) {
                if (cell == 12) {
                    EXPECT_EQ(card.numbers[cell], 0);
                    EXPECT_TRUE(card.called[cell]) << "the free space counts as called";
                    continue;
                }
                const int n = numbers[next++];
                ASSERT_EQ(card.numbers[cell], n) << "card " << number;
                ASSERT_EQ(card.called[cell], called.count(n) == 1)
                    << "card " << number << ", " << n << " after " << calls.size() << " calls";
            }
        }
    }
    EXPECT_EQ(get(hall.port(), "/card/21.json").status, 404);
}

}  // namespace

namespace {

// A store the hall cannot read: 503 with a page, a line in its log, and the game goes on.
TEST(HallCards, AStoreThatCannotBeReadIsA503AndALogLineNeverACrash) {
    ScratchDir dir;
    const std::string database = dir.path() + "/cards.sqlite";
    std::ofstream(database, std::ios::binary) << std::string(8192, 'x');
    Hall hall(HallOptions{.args = {"--cards", database}});
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    for (const char* path : {"/card/1", "/card/1.json"}) {
        const HttpReply reply = get(hall.port(), path);
        EXPECT_EQ(reply.status, 503) << path;
        EXPECT_NE(reply.body.find("The card store cannot be read"), std::string::npos) << reply.body;
    }
    EXPECT_TRUE(hall.waitForLog("card 1: cards database " + database + ": file is not a database"));
    EXPECT_EQ(get(hall.port(), "/card/x").status, 400);
    hall.terminal().sendKeys("1");
    EXPECT_TRUE(hall.waitForState([](const std::string& json) { return callsIn(json).size() == 1; }));
}

}  // namespace
