// The real binary against a hostile terminal: bursts of random keys and escape sequences, bytes
// that are not UTF-8, escape sequences that arrive in pieces, size changes and signals in the
// middle of a line entry.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CalloraScreens.h"
#include "PtySession.h"

namespace e2e {
namespace {

constexpr std::string_view kLetterPrompt = "  TYPE THE LETTER OF THE NUMBER";
constexpr std::string_view kEsc = "\x1b";
// An Esc with a letter right behind it is Alt with the letter: a key sent after an Esc that is
// meant as Esc keeps well clear of the 40 ms in which that counts as "right behind".
constexpr auto kPastEscapeDelay = 250ms;

// From the board's menu to the letter entry of a verification.
::testing::AssertionResult toLetterEntry(PtySession& s) {
    if (auto shown = answerToBoard(s); !shown) return shown;
    s.sendKeys("2");
    return s.waitForRows({{21, std::string(kLetterPrompt)}, {23, "?"}});
}

// The entry line shows `text` (ASCII, or give `cursorCol`) after the prompt, with the cursor right
// behind it or at `cursorCol`.
::testing::AssertionResult waitForEntry(PtySession& s, const std::string& text, int cursorCol = 0) {
    const int col = cursorCol != 0 ? cursorCol : 3 + static_cast<int>(text.size());
    std::string row = "? " + text;
    while (row.back() == ' ') row.pop_back();
    return s.waitFor(
        [&] {
            return s.rowText(23) == row && s.cursorRow() == 23 && s.cursorCol() == col && s.cursorVisible();
        },
        "\"? " + text + "\" on row 23 with the cursor at column " + std::to_string(col));
}

// Sends an Esc that the program takes as the key Esc: nothing may follow it too closely.
::testing::AssertionResult sendLoneEsc(PtySession& s) {
    if (auto read = s.waitForKeysRead(); !read) return read;
    s.sendKeys(kEsc);
    if (auto read = s.waitForKeysRead(); !read) return read;
    std::this_thread::sleep_for(kPastEscapeDelay);
    return ::testing::AssertionSuccess();
}

TEST(Resilience, EscEmptiesALineEntry) {
    PtySession s;
    ASSERT_TRUE(toLetterEntry(s));
    s.sendKeys("abc");
    ASSERT_TRUE(waitForEntry(s, "abc"));
    ASSERT_TRUE(sendLoneEsc(s));
    ASSERT_TRUE(waitForEntry(s, ""));
    s.sendKeys("b\r");
    ASSERT_TRUE(s.waitForRows({{21, " ENTER THE NUMBER TO BE VERIFIED"}, {23, "?"}}));
    EXPECT_EQ(s.bells(), 0);
}

TEST(Resilience, AnEscapeSequenceIsOneKeyOrNoneEvenWhenItArrivesInPieces) {
    // Each key goes to the entry "abc" with the cursor on the "c" (overwrite mode); then "x".
    struct Piece {
        std::chrono::milliseconds pause;  // before the piece
        std::string_view bytes;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::string entry;  // after the key and "x"
        int cursorCol;
    };
    const std::vector<Case> cases = {
        {"Left, its Esc 100 ms ahead", {{0ms, kEsc}, {100ms, "[D"}}, "axc", 5},
        {"Left in application mode, its Esc 100 ms ahead", {{0ms, kEsc}, {100ms, "OD"}}, "axc", 5},
        {"Delete, its Esc 100 ms ahead", {{0ms, kEsc}, {100ms, "[3~"}}, "abx", 6},
        {"Left in normal cursor mode, in one piece", {{0ms, "\x1b[D"}}, "axc", 5},
        {"a sequence that names no key", {{0ms, "\x1b[99~"}}, "abx", 6},
        // So late that the Esc has emptied the entry: the rest is no key of its own.
        {"Left, its Esc 500 ms ahead", {{0ms, kEsc}, {500ms, "[D"}}, "x", 4},
        // A letter right behind Esc is Alt with the letter, which an entry ignores; a letter
        // typed after Esc is the letter.
        {"Alt+b",
         {{0ms,
           "\x1b"
           "b"}},
         "abx",
         6},
        {"Esc, then b 100 ms later", {{0ms, kEsc}, {100ms, "b"}}, "bx", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession s;
        ASSERT_TRUE(toLetterEntry(s));
        s.sendKeys("abc");
        s.sendKeys(key::kLeft);
        ASSERT_TRUE(waitForEntry(s, "abc", 5));
        // Each pause counts from the program's read of the piece before it, not from its sending.
        for (const Piece& piece : c.pieces) {
            ASSERT_TRUE(s.waitForKeysRead());
            std::this_thread::sleep_for(piece.pause);
            s.sendKeys(piece.bytes);
        }
        s.sendKeys("x");
        ASSERT_TRUE(waitForEntry(s, c.entry, c.cursorCol));
        EXPECT_EQ(s.bells(), 0);
    }
}

TEST(Resilience, WithTheClockStoppedTheKeysStillComeWithTheTimesTheyArrived) {
    // A time faker stops every clock of the C library (the tests of the printed cards do so); the
    // gap between two keys is still the gap between their bytes. At the menu an Esc is no key of
    // its own and Alt+1 none either; each "1" calls a number.
    struct Case {
        const char* name;
        std::vector<std::pair<std::chrono::milliseconds, std::string_view>> pieces;
        std::string panelAfterOneMore;  // after one more "1"
    };
    const std::vector<Case> cases = {
        {"Esc, then 1 100 ms later", {{0ms, kEsc}, {100ms, "1"}}, "│NUMBER  3│"},
        {"Esc, then 1 300 ms later", {{0ms, kEsc}, {300ms, "1"}}, "│NUMBER  3│"},
        {"Alt+1",
         {{0ms,
           "\x1b"
           "1"}},
         "│NUMBER  2│"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchOptions options;
        stopClockAt(options, "2026-01-01 12:00:00");
        PtySession s(options);
        ASSERT_TRUE(answerToBoard(s));
        for (const auto& [pause, bytes] : c.pieces) {
            ASSERT_TRUE(s.waitForKeysRead());
            std::this_thread::sleep_for(pause);
            s.sendKeys(bytes);
        }
        ASSERT_TRUE(s.waitForKeysRead());
        std::this_thread::sleep_for(kPastEscapeDelay);
        s.sendKeys("1");
        EXPECT_TRUE(s.waitFor(
            [&] {
                return s.textAt(9, 28, 11) == c.panelAfterOneMore && s.cursorRow() == 16 &&
                       s.cursorCol() == 35;
            },
            "the panel showing " + c.panelAfterOneMore));
        EXPECT_EQ(s.bells(), 0);
    }
}

// A terminal's replies whose Esc a slow link sends apart from the rest: the Esc counts as the key
// Esc (at the menu, no key at all), and nothing of the rest is ever typed, in however many pieces
// it comes.
TEST(Resilience, NoReplyIsTypedWhateverPausesSplitIt) {
    struct Piece {
        std::chrono::milliseconds pause;  // before the piece, from the program's read of the one before
        std::string bytes;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
    };
    const std::vector<Case> cases = {
        {"a colour reply 0.3 s behind its Esc", {{0ms, "\x1b"}, {300ms, "]11;rgb:1111/2222/3333\x07"}}},
        {"a colour reply 0.9 s behind its Esc", {{0ms, "\x1b"}, {900ms, "]11;rgb:1111/2222/3333\x1b\\"}}},
        {"a setting reply 0.3 s behind its Esc", {{0ms, "\x1b"}, {300ms, "P1$r0;1m\x1b\\"}}},
        {"a cursor report in three pieces", {{0ms, "\x1b"}, {300ms, "["}, {50ms, "12;40R"}}},
        {"100 KB of a string 0.3 s behind its Esc",
         {{0ms, "\x1b"}, {300ms, "]" + std::string(100000, '1') + "\x07"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession s;
        ASSERT_TRUE(answerToBoard(s));
        for (const Piece& piece : c.pieces) {
            ASSERT_TRUE(s.waitForKeysRead());
            std::this_thread::sleep_for(piece.pause);
            s.sendKeys(piece.bytes);
        }
        ASSERT_TRUE(s.waitForKeysRead());
        // One number called by the one "1" typed, and the game's end asked for: every key has been
        // taken, and the panel still names the second pick as the next.
        s.sendKeys("1");
        ASSERT_TRUE(s.waitFor([&] { return s.textAt(9, 28, 11) == "│NUMBER  2│"; }, "one number called"));
        s.sendKeys("e");
        ASSERT_TRUE(s.waitForRows({{22, " PLAY ANOTHER GAME (Y/N)?"}}));
        EXPECT_EQ(s.textAt(9, 28, 11), "│NUMBER  2│") << s.dump();
        EXPECT_EQ(s.bells(), 0);
    }
}

TEST(Resilience, HomeAndEndAsTerminalsSendThemWhateverTermSays) {
    PtySession s;
    ASSERT_TRUE(toLetterEntry(s));
    s.sendKeys("abc");
    ASSERT_TRUE(waitForEntry(s, "abc"));
    // tmux (with TERM=xterm-256color) and the VT220 send Home and End as these; rxvt as the next.
    s.sendKeys("\x1b[1~x");
    ASSERT_TRUE(waitForEntry(s, "xbc", 4));
    s.sendKeys("\x1b[4~y");
    ASSERT_TRUE(waitForEntry(s, "xbcy"));
    s.sendKeys("\x1b[7~z");
    ASSERT_TRUE(waitForEntry(s, "zbcy", 4));
    s.sendKeys("\x1b[8~w");
    ASSERT_TRUE(waitForEntry(s, "zbcyw"));
    EXPECT_EQ(s.bells(), 0);
}

TEST(Resilience, AltWithADigitMouseReportsAndPasteMarkersCallNoNumberAtTheMenu) {
    struct Case {
        const char* name;
        std::string_view bytes;
    };
    const std::vector<Case> cases = {
        {"Alt+1",
         "\x1b"
         "1"},
        {"Alt+2",
         "\x1b"
         "2"},
        {"a mouse wheel report (SGR)", "\x1b[<64;12;5M"},
        {"a mouse click and its release (SGR)", "\x1b[<0;21;12M\x1b[<0;21;12m"},
        {"a mouse wheel report (X10)", "\x1b[M`,%"},
        {"the markers of an empty paste", "\x1b[200~\x1b[201~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession s;
        ASSERT_TRUE(answerToBoard(s));
        s.sendKeys(c.bytes);
        s.sendKeys("1");
        ASSERT_TRUE(s.waitForKeysRead());
        std::this_thread::sleep_for(kPastEscapeDelay);
        // Only the "1" has called a number, and the menu waits again.
        EXPECT_TRUE(s.waitFor(
            [&] {
                return s.textAt(9, 28, 11) == "│NUMBER  2│" &&
                       s.rowsText(20, 23) ==
                           std::vector<std::string>(kBoardRows.begin() + 19, kBoardRows.begin() + 23) &&
                       s.cursorRow() == 16 && s.cursorCol() == 35;
            },
            "one number called, the menu waiting"));
        EXPECT_EQ(s.bells(), 0);
    }
}

TEST(Resilience, BytesThatAreNotUtf8AreIgnoredAndTheNextKeyStillCounts) {
    PtySession s;
    ASSERT_TRUE(toLetterEntry(s));
    // Characters of code page 437 typed as UTF-8 count as ever.
    s.sendKeys("\xc3\xa9\xe2\x95\x90");
    ASSERT_TRUE(waitForEntry(s, "é═", 5));
    const std::vector<std::string> garbage = {
        "\x80",          // a continuation byte alone
        "\xbf",          // another
        "\xff",          // a byte UTF-8 never uses
        "\xfe",          // and another
        "\xc3",          // the first byte of "é" without its second
        "\xe2\x95",      // two of the three bytes of "═"
        "\xf0\x9f\x98",  // three of the four bytes of an emoji
        "\xc3\x28",      // a lead byte followed by "(" instead of a continuation byte
        "\xed\xa0\x80",  // a surrogate, which UTF-8 does not allow
        "\xc0\xaf",      // "/" in an overlong form
    };
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        s.sendKeys(garbage[i]);
        s.sendKeys(std::string(1, static_cast<char>('0' + i)));
    }
    // Every digit counts; of the garbage only the "(" that broke a character is a key of its own.
    ASSERT_TRUE(waitForEntry(s, "é═0123456(789", 16));
    EXPECT_EQ(s.bells(), 0);
}

TEST(Resilience, ShrinkingTheTerminalDuringALineEntryKeepsTheEntry) {
    PtySession s;
    ASSERT_TRUE(toLetterEntry(s));
    s.sendKeys("ab");
    ASSERT_TRUE(waitForEntry(s, "ab"));
    const std::vector<std::string> before = s.rowsText(1, 25);

    s.resize(20, 30);
    ASSERT_TRUE(s.waitForWords("CALLORA needs a terminal of at least 40 columns by 25 rows"));
    s.sendKeys("c");  // typed while the terminal is too small
    ASSERT_TRUE(s.waitForKeysRead());
    s.resize(25, 80);
    std::vector<std::string> after = before;
    after[22] = "? abc";
    ASSERT_TRUE(s.waitFor([&] { return s.rowsText(1, 25) == after; }, "the board with the entry \"abc\""));
    ASSERT_TRUE(waitForEntry(s, "abc"));
    s.sendKeys("\x7f\x7f\r");  // "a" is no letter of the board: the letter prompt again, with a bell
    ASSERT_TRUE(s.waitFor([&] { return s.bells() == 1; }, "the bell for the letter \"a\""));
    ASSERT_TRUE(waitForEntry(s, ""));
}

TEST(Resilience, ASignalDuringALineEntryGivesTheTerminalBack) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        PtySession s;
        ASSERT_TRUE(toLetterEntry(s));
        s.sendKeys("ab");
        ASSERT_TRUE(waitForEntry(s, "ab"));
        EXPECT_TRUE(endsBySignalWithTerminalBack(s, sig));
    }
}

// Random bytes from keys a keyboard and a terminal can send: characters, control codes, function
// and cursor keys, Alt with a letter, broken and unknown escape sequences, bytes that are not
// UTF-8. Left out are the keys that would end the run or print to a printer that is not there:
// E and e (end of the game), N and n (no to the continue question), P and p, and Ctrl+C.
std::string randomKeys(std::uint32_t seed, std::size_t length) {
    static const std::vector<std::string> kSequences = {
        "\x1b[A",    "\x1b[B",    "\x1b[C",       "\x1b[D",           "\x1bOA",     "\x1bOD",
        "\x1b[H",    "\x1b[F",    "\x1b[2~",      "\x1b[3~",          "\x1b[5~",    "\x1b[6~",
        "\x1bOP",    "\x1bOQ",    "\x1b[15~",     "\x1b[24~",         "\x1b[1;5C",  "\x1b[1;2D",
        "\x1b[200~", "\x1b[201~", "\x1b[M !!",    "\x1b[<0;10;5M",    "\x1b[?1;2c", "\x1b]0;x\x07",
        "\x1b[",     "\x1bO",     "\x1b[99",      "\x1b[1;",          "\x1b",       "\x1bx",
        "\x1b\x1b",  "\xc3\xa9",  "\xe2\x95\x90", "\xf0\x9f\x98\x80", "\xc3",       "\xe2\x95",
        "\x80",      "\xff",
    };
    std::mt19937 random(seed);
    std::string keys;
    while (keys.size() < length) {
        const auto pick = random() % 10;
        if (pick < 4) {
            keys += kSequences[random() % kSequences.size()];
        } else {
            const auto byte = static_cast<char>(random() % 256);
            if (std::string_view("EePpNn\x03").find(byte) != std::string_view::npos) continue;
            keys += byte;
        }
    }
    return keys;
}

TEST(Resilience, ABurstOfRandomKeysLeavesTheProgramAnswering) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        PtySession s;
        ASSERT_TRUE(answerToBoard(s));
        s.sendKeys(randomKeys(seed, 3000));
        ASSERT_TRUE(s.waitForKeysRead(10s));
        ASSERT_TRUE(s.running()) << s.dump();

        // The program now waits at the menu, in a letter or number entry, or at the question
        // whether there are more winners. These keys lead from each of them back to the menu.
        for (const char* entry : {"b\r", "5\r"}) {
            ASSERT_TRUE(sendLoneEsc(s));
            s.sendKeys(entry);
        }
        s.sendKeys("ny");
        // And from the menu to the end of the game and a fresh board.
        s.sendKeys("e");
        ASSERT_TRUE(s.waitForRows({{22, " PLAY ANOTHER GAME (Y/N)?"}}));
        s.sendKeys("y");
        ASSERT_TRUE(waitForBoard(s));
    }
}

}  // namespace
}  // namespace e2e
