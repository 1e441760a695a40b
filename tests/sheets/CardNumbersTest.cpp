// Numbered cards: every card of a card stream found with its 24 numbers, kept in the card store
// under a number never given before, and that number printed under the card; a store that cannot be
// used leaves the sheets as they would be without one.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CardPairReader.h"
#include "CardStore.h"
#include "NumberedSheets.h"
#include "Paper.h"
#include "ServeTesting.h"
#include "cards/CardReference.h"
#include "sheets/PdfTools.h"

namespace {

using namespace serve_testing;

// The 24 numbers of each card of a run, row by row without the free space, as the reference draws them.
std::vector<CardNumbers> referenceCards(int count, std::uint32_t state) {
    ReferenceRandom random{state};
    std::vector<CardNumbers> cards;
    for (int pair = 0; pair < count / 2; ++pair) {
        const ReferencePair columns = referencePair(random);
        for (std::size_t card = 0; card < 2; ++card) {
            CardNumbers numbers{};
            std::size_t next = 0;
            for (std::size_t row = 0; row < 5; ++row)
                for (std::size_t column = 0; column < 5; ++column)
                    if (row != 2 || column != 2) numbers[next++] = columns[card * 5 + column][row];
            cards.push_back(numbers);
        }
    }
    return cards;
}

struct Row {
    long long number;
    std::string numbers;
    std::string job;
    int page;
};

// Every card in the store, in the order of their numbers, read with SQLite itself.
std::vector<Row> storedCards(const std::string& path) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT number, numbers, job, page FROM cards ORDER BY number", -1,
                               &select, nullptr) == SQLITE_OK)
            while (sqlite3_step(select) == SQLITE_ROW)
                rows.push_back({sqlite3_column_int64(select, 0),
                                reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                                reinterpret_cast<const char*>(sqlite3_column_text(select, 2)),
                                sqlite3_column_int(select, 3)});
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return rows;
}

std::string numbersText(const CardNumbers& numbers) {
    std::string text;
    for (int n : numbers) text += (text.empty() ? "" : " ") + std::to_string(n);
    return text;
}

struct CardOnPaper {
    int page;
    std::string numbers;  // as they stand in the card above the label, row by row
};

// Every "Card N" label of the PDF, with the numbers printed in the card above it: the words whose
// boxes lie within the card's width from the label's left edge and within 13 lines above it.
std::map<long long, std::vector<CardOnPaper>> cardsOnPaper(const PdfFile& pdf, bool boxed) {
    const std::vector<PdfFile::Word> words = pdf.words();
    constexpr double kColumn = 7.2;  // 10 columns an inch
    constexpr double kLine = 12;     // 6 lines an inch
    const double width = (boxed ? 36 : 18) * kColumn;
    std::map<long long, std::vector<CardOnPaper>> found;
    static const std::regex number("[0-9]+");
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const PdfFile::Word& label = words[i];
        if (label.text != "Card" || !std::regex_match(words[i + 1].text, number)) continue;
        std::vector<const PdfFile::Word*> inCard;
        for (const PdfFile::Word& w : words)
            if (w.page == label.page && w.xMin > label.xMin - kColumn && w.xMax < label.xMin + width &&
                w.yMax <= label.yMin + 1 && w.yMin > label.yMin - 13.5 * kLine)
                inCard.push_back(&w);
        std::sort(inCard.begin(), inCard.end(), [&](const PdfFile::Word* a, const PdfFile::Word* b) {
            const long lineA = std::lround(a->yMin / kLine);
            const long lineB = std::lround(b->yMin / kLine);
            return lineA != lineB ? lineA < lineB : a->xMin < b->xMin;
        });
        std::string numbers;
        for (const PdfFile::Word* w : inCard)
            for (std::sregex_iterator m(w->text.begin(), w->text.end(), number), end; m != end; ++m)
                numbers += (numbers.empty() ? "" : " ") + std::to_string(std::stoi(m->str()));
        found[std::stoll(words[i + 1].text)].push_back({label.page, numbers});
    }
    return found;
}

class NumberedCards : public testing::TestWithParam<bool> {
   protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    // callora-sheets with `args`, the card stream `stream` on its standard input; its exit status.
    std::optional<int> draw(std::vector<std::string> args, const std::string& stream,
                            const std::string& name = "run") {
        const std::string in = dir / (name + ".prn");
        std::ofstream(in, std::ios::binary) << stream;
        args.insert(args.begin(), CALLORA_SHEETS_BINARY);
        Child child{args, in, dir / (name + ".out"), dir / (name + ".err")};
        return child.wait(120s);
    }
    std::string err(const std::string& name = "run") const { return readFile(dir / (name + ".err")); }
    TempDir dir;
};

// 1,000 cards: each in the store with its own numbers and page, each number once, and on the paper
// under the card whose numbers the store holds; a second run goes on from the numbers of the first.
TEST_P(NumberedCards, EveryCardIsStoredAndNumberedOnItsPage) {
    const bool boxed = GetParam();
    const std::string db = dir / "cards.sqlite";
    for (int run = 0; run < 2; ++run) {
        const std::uint32_t seed = 0x31C00u + static_cast<std::uint32_t>(run);
        const std::string pdfPath = dir / ("run" + std::to_string(run) + ".pdf");
        ASSERT_EQ(draw({"--cards", db, "-p", "a4", "-o", pdfPath}, expectedRun(1000, boxed, seed)), 0)
            << err();
        EXPECT_EQ(err(), "");

        const std::vector<CardNumbers> reference = referenceCards(1000, seed);
        const std::vector<Row> rows = storedCards(db);
        ASSERT_EQ(rows.size(), std::size_t{1000} * static_cast<std::size_t>(run + 1));
        const PdfFile pdf(readFile(pdfPath));
        const auto onPaper = cardsOnPaper(pdf, boxed);
        EXPECT_EQ(onPaper.size(), 1000u);
        for (std::size_t i = 0; i < 1000; ++i) {
            const Row& row = rows[1000 * static_cast<std::size_t>(run) + i];
            // Numbers from 1, one after another, the second run going on from the first.
            ASSERT_EQ(row.number, static_cast<long long>(1000 * run + static_cast<int>(i) + 1));
            ASSERT_EQ(row.numbers, numbersText(reference[i])) << "card " << row.number;
            const int page = static_cast<int>(i / 8) + 1;
            ASSERT_EQ(row.page, page) << "card " << row.number;
            const auto paper = onPaper.find(row.number);
            ASSERT_NE(paper, onPaper.end()) << "card " << row.number << " is not on the paper";
            ASSERT_EQ(paper->second.size(), 1u) << "card " << row.number << " is on the paper twice";
            EXPECT_EQ(paper->second[0].page, page) << "card " << row.number;
            ASSERT_EQ(paper->second[0].numbers, row.numbers) << "card " << row.number;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, NumberedCards, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& test) {
                             return test.param ? "Boxed" : "Plain";
                         });

// Companions that write one store at the same time: every card gets a number of its own, and the
// cards of each job numbers one after another (its cards are stored in one go).
TEST(CardStoreShared, CompanionsAtOnceNeverGiveANumberTwice) {
    TempDir dir;
    const std::string db = dir / "cards.sqlite";
    constexpr int kCompanions = 12;
    constexpr int kCards = 100;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kCompanions; ++i) {
        const std::string name = dir / ("run" + std::to_string(i));
        std::ofstream(name + ".prn", std::ios::binary)
            << expectedRun(kCards, i % 2 == 0, 0x777u + static_cast<std::uint32_t>(i));
        children.push_back(
            std::make_unique<Child>(std::vector<std::string>{CALLORA_SHEETS_BINARY, "--cards", db, "-p", "a4",
                                                             "-o", name + ".pdf", name + ".prn"},
                                    "/dev/null", name + ".out", name + ".err"));
    }
    for (int i = 0; i < kCompanions; ++i) {
        ASSERT_EQ(children[static_cast<std::size_t>(i)]->wait(120s), 0);
        EXPECT_EQ(readFile(dir / ("run" + std::to_string(i) + ".err")), "");
    }
    const std::vector<Row> rows = storedCards(db);
    ASSERT_EQ(rows.size(), std::size_t{kCompanions * kCards});
    std::map<std::string, std::vector<long long>> byJob;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].number, static_cast<long long>(i) + 1);
        byJob[rows[i].job].push_back(rows[i].number);
    }
    ASSERT_EQ(byJob.size(), std::size_t{kCompanions});
    for (const auto& [job, numbers] : byJob) {
        ASSERT_EQ(numbers.size(), std::size_t{kCards}) << job;
        EXPECT_EQ(numbers.back() - numbers.front(), kCards - 1) << job;
        const auto onPaper = cardsOnPaper(PdfFile(readFile(job.substr(0, job.size() - 4) + ".pdf")), false);
        EXPECT_EQ(onPaper.size(), std::size_t{kCards}) << job;
        EXPECT_EQ(onPaper.begin()->first, numbers.front()) << job;
    }
}

// The hall runs as a user of its own, not as the service: it opens the store the service writes
// read-only, in a folder it may read but not write, once the service's job has ended (no writer
// holds the database) and again while it stays open across the service's next job. The service's
// umask (the unit's UMask=0002) is the test's while it draws.
TEST(CardStoreShared, AnotherUserReadsTheStoreTheServiceWrote) {
    if (::geteuid() != 0) GTEST_SKIP() << "reading as another user needs root to change to one";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempDir dir;
    const std::string folder = dir / "state";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string db = folder + "/cards.sqlite";
    const auto draw = [&](std::uint32_t seed, const std::string& name) {
        std::ofstream(dir / (name + ".prn"), std::ios::binary) << expectedRun(20, false, seed);
        const mode_t before = ::umask(0002);
        Child child{{CALLORA_SHEETS_BINARY, "--cards", db, "-p", "a4", "-o", dir / (name + ".pdf"),
                     dir / (name + ".prn")},
                    "/dev/null",
                    dir / (name + ".out"),
                    dir / (name + ".err")};
        ::umask(before);
        return child.wait(120s);
    };
    ASSERT_EQ(draw(0x2901u, "first"), 0) << readFile(dir / "first.err");

    int go[2];
    int answers[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(answers), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(go[1]);
        ::close(answers[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(2);
        CardLookup lookup(db);
        const auto answer = [&](long long number) {
            std::string text;
            try {
                const std::optional<StoredCard> card = lookup.card(number);
                text = card ? numbersText(card->numbers) : "no card";
            } catch (const std::exception& e) {
                text = std::string("error: ") + e.what();
            }
            text += '\n';
            if (::write(answers[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                ::_exit(3);
        };
        answer(1);
        answer(20);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(4);
        answer(21);
        answer(40);
        // A reader that opens the store afresh once the next job has ended finds it too.
        try {
            CardLookup again(db);
            const std::optional<StoredCard> card = again.card(40);
            const std::optional<StoredCard> before = lookup.card(40);
            ::_exit(card && before && card->numbers == before->numbers ? 0 : 5);
        } catch (const std::exception&) {
            ::_exit(6);
        }
    }
    ::close(go[0]);
    ::close(answers[1]);
    FILE* fromReader = ::fdopen(answers[0], "r");
    ASSERT_NE(fromReader, nullptr);
    const auto nextAnswer = [fromReader]() {
        char line[512];
        if (std::fgets(line, sizeof line, fromReader) == nullptr) return std::string("(the reader ended)");
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    // The answers are taken before the test reads the store itself: a connection of its own would
    // leave the store's other files in place for the reader while it is open.
    std::vector<std::string> read = {nextAnswer(), nextAnswer()};
    EXPECT_EQ(draw(0x2902u, "second"), 0) << readFile(dir / "second.err");
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    read.push_back(nextAnswer());
    read.push_back(nextAnswer());
    const std::vector<Row> rows = storedCards(db);
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_EQ(read[0], rows[0].numbers) << "card 1, read as nobody after the service's job";
    EXPECT_EQ(read[1], rows[19].numbers) << "card 20, read as nobody after the service's job";
    EXPECT_EQ(read[2], rows[20].numbers) << "card 21, read as nobody, kept open across the next job";
    EXPECT_EQ(read[3], rows[39].numbers) << "card 40, read as nobody, kept open across the next job";
    std::fclose(fromReader);
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader's status " << status;
}
// A store that cannot be used: the cards are drawn as without a store, and one line says why.
struct Fault {
    const char* name;
    // Makes the store's fault in `dir`, returns the store's path; empty to skip the case.
    std::function<std::string(const std::string& dir, std::unique_ptr<SmallDisk>& disk, sqlite3*& holder)>
        make;
    const char* reason;
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

class CardStoreFault : public testing::TestWithParam<Fault> {};

TEST_P(CardStoreFault, TheJobIsDrawnWithoutNumbersAndTheLogSaysWhy) {
    TempDir dir;
    std::unique_ptr<SmallDisk> disk;
    sqlite3* holder = nullptr;
    const std::string db = GetParam().make(dir.path(), disk, holder);
    if (db.empty()) GTEST_SKIP() << "no right to mount a tmpfs here";
    std::ofstream(dir / "run.prn", std::ios::binary) << expectedRun(200, true, 0xFA17u);
    Child child{{CALLORA_SHEETS_BINARY, "--cards", db, "-p", "a4", "-o", dir / "run.pdf", dir / "run.prn"},
                "/dev/null",
                dir / "run.out",
                dir / "run.err"};
    EXPECT_EQ(child.wait(120s), 0);
    sqlite3_close(holder);
    const std::string log = readFile(dir / "run.err");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("callora-sheets: no card numbers: cards database " + db + ": " + GetParam().reason),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("; the sheets are drawn without them\n"), std::string::npos) << log;
    // The sheets as without a store: one document, every card, no label.
    const std::string file = readFile(dir / "run.pdf");
    EXPECT_EQ(file.rfind("%PDF-"), 0U) << "nothing drawn before the fault went out";
    const PdfFile pdf(file);
    EXPECT_EQ(pdf.pages(), 25);
    EXPECT_EQ(pdf.text().find("Card"), std::string::npos);
    const std::string text = pdf.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), 'F'), 200) << "every card's free space";
    if (disk) ::mount(nullptr, (dir / "disk").c_str(), nullptr, MS_REMOUNT, nullptr);
    for (const Row& row : storedCards(db))
        EXPECT_EQ(row.job.find("run.prn"), std::string::npos) << "a card of the job is kept";
}

std::string storeWithCards(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(
        db,
        "PRAGMA journal_mode=WAL; CREATE TABLE cards (number INTEGER PRIMARY KEY AUTOINCREMENT, numbers TEXT "
        "NOT NULL, job TEXT NOT NULL, page INTEGER NOT NULL, printed TEXT NOT NULL);"
        "INSERT INTO cards (numbers, job, page, printed) VALUES ('1 2', 'x', 1, 'now');",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CardStoreFault,
    testing::Values(
        Fault{"MissingFolder",
              [](const std::string& dir, std::unique_ptr<SmallDisk>&, sqlite3*&) {
                  return dir + "/gone/cards.sqlite";
              },
              "unable to open database file (No such file or directory)"},
        Fault{"Corrupt",
              [](const std::string& dir, std::unique_ptr<SmallDisk>&, sqlite3*&) {
                  std::ofstream(dir + "/cards.sqlite", std::ios::binary) << std::string(8192, '\x5a');
                  return dir + "/cards.sqlite";
              },
              "file is not a database"},
        Fault{"LockedPastTheTimeOut",
              [](const std::string& dir, std::unique_ptr<SmallDisk>&, sqlite3*& holder) {
                  const std::string path = storeWithCards(dir + "/cards.sqlite");
                  sqlite3_open(path.c_str(), &holder);
                  sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                  return path;
              },
              "locked by another writer for more than 5 s"},
        Fault{"ReadOnly",
              [](const std::string& dir, std::unique_ptr<SmallDisk>& disk, sqlite3*&) -> std::string {
                  disk = std::make_unique<SmallDisk>(dir + "/disk", 1024);
                  if (!disk->mounted()) return "";
                  const std::string path = storeWithCards(dir + "/disk/cards.sqlite");
                  if (::mount(nullptr, (dir + "/disk").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) !=
                      0)
                      return "";
                  return path;
              },
              "unable to open database file (Read-only file system)"},
        // The first number is known and the sheets are being drawn when the store refuses a card.
        Fault{"RefusedAfterTheFirstNumber",
              [](const std::string& dir, std::unique_ptr<SmallDisk>&, sqlite3*&) {
                  const std::string path = storeWithCards(dir + "/cards.sqlite");
                  sqlite3* db = nullptr;
                  sqlite3_open(path.c_str(), &db);
                  sqlite3_exec(db,
                               "CREATE TRIGGER refuse BEFORE INSERT ON cards WHEN NEW.page = 20 "
                               "BEGIN SELECT RAISE(ABORT, 'a card of page 20 refused'); END",
                               nullptr, nullptr, nullptr);
                  sqlite3_close(db);
                  return path;
              },
              "a card of page 20 refused"},
        Fault{"Full",
              [](const std::string& dir, std::unique_ptr<SmallDisk>& disk, sqlite3*&) -> std::string {
                  disk = std::make_unique<SmallDisk>(dir + "/disk", 64);
                  if (!disk->mounted()) return "";
                  const std::string path = storeWithCards(dir + "/disk/cards.sqlite");
                  disk->fill("filler");
                  return path;
              },
              "database or disk is full"}),
    [](const testing::TestParamInfo<Fault>& test) { return test.param.name; });

// What the cards are drawn into goes out only once they are committed: at the first byte that
// leaves, another reader of the store already finds every card of the job.
TEST(NumberedSheetsOut, NothingLeavesBeforeTheJobsCardsAreCommitted) {
    TempDir dir;
    const std::string db = storeWithCards(dir / "cards.sqlite");
    const CardStore store(db);
    std::size_t storedAtFirstByte = 0;
    std::string pdf;
    NumberedSheets sheets(
        *paperByName("a4"),
        [&](const unsigned char* data, std::size_t size) {
            if (pdf.empty()) storedAtFirstByte = storedCards(db).size();
            pdf.append(reinterpret_cast<const char*>(data), size);
            return true;
        },
        SheetRenderer::BlankPages::Fed, store, "job");
    sheets.feed(expectedRun(2000, true, 0xC0117u));
    ASSERT_TRUE(sheets.finish());
    EXPECT_EQ(sheets.numbering(), "cards 2 to 2001");
    EXPECT_EQ(storedAtFirstByte, std::size_t{2001});
    const auto onPaper = cardsOnPaper(PdfFile(pdf), true);
    ASSERT_EQ(onPaper.size(), std::size_t{2000});
    EXPECT_EQ(onPaper.begin()->first, 2);
    EXPECT_EQ(onPaper.rbegin()->first, 2001);
}

}  // namespace

namespace {

// Serving the printer FIFO: each job's cards numbered and stored, the numbers in the job's line; a
// store that cannot be used names its reason there, and the job goes out all the same.
TEST(NumberedCardsServed, EachJobsLineSaysWhatBecameOfItsNumbers) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string fifo = dir / "printer";
    std::filesystem::create_directory(dir / "out");
    for (const bool usable : {true, false}) {
        const std::string db = usable ? dir / "cards.sqlite" : dir / "gone/cards.sqlite";
        Child service{{CALLORA_SHEETS_BINARY, "--serve", fifo, "--out", dir / "out", "-p", "a4", "-t", "0.2",
                       "--cards", db},
                      "/dev/null",
                      dir / "serve.out",
                      dir / "serve.err"};
        ASSERT_TRUE(waitUntil(
            [&] { return readFile(dir / "serve.err").find("serving ") != std::string::npos; }, 30s));
        EXPECT_NE(readFile(dir / "serve.err").find("its cards numbered and kept in " + db),
                  std::string::npos);
        {
            std::ofstream printer(fifo, std::ios::binary);
            printer << expectedRun(20, usable, 0x5E7u);
        }
        const std::string done =
            usable ? "job 1 (3 pages, a4, cards 1 to 20): written to "
                   : "job 1 (3 pages, a4, no card numbers: cards database " + db +
                         ": unable to open database file (No such file or directory)): written to ";
        ASSERT_TRUE(
            waitUntil([&] { return readFile(dir / "serve.err").find(done) != std::string::npos; }, 60s))
            << readFile(dir / "serve.err");
        service.signal(SIGTERM);
        EXPECT_EQ(service.wait(60s), 0);
        const std::vector<std::string> pdfs = namesIn(dir / "out");
        ASSERT_EQ(pdfs.size(), 1u);
        const auto onPaper = cardsOnPaper(PdfFile(readFile(dir / "out/" + pdfs[0])), usable);
        EXPECT_EQ(onPaper.size(), usable ? 20u : 0u);
        if (usable) {
            EXPECT_EQ(onPaper.begin()->first, 1);
            EXPECT_EQ(storedCards(db).size(), 20u);
        }
        std::filesystem::remove(dir / "out/" + pdfs[0]);
    }
}

}  // namespace
