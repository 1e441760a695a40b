// The real binary against a hostile terminal: bursts of random keys and escape sequences, bytes
// that are not UTF-8, escape sequences that arrive in pieces, size changes and signals in the
// middle of a line entry.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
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
// Longer than the time the terminal layer gives the rest of an escape sequence to arrive.
constexpr auto kPastEscapeDelay = 600ms;

// From the board's menu to the letter entry of a verification.
::testing::AssertionResult toLetterEntry(PtySession& s) {
    if (auto shown = answerToBoard(s); !shown) return shown;
    s.sendKeys("2");
    return s.waitForRows({{21, std::string(kLetterPrompt)}, {23, "?"}});
}

// The entry line shows `text` after the prompt, with the cursor right behind it (or at `cursorCol`).
::testing::AssertionResult waitForEntry(PtySession& s, const std::string& text, int cursorCol = 0) {
    const int col = cursorCol != 0 ? cursorCol : 3 + static_cast<int>(text.size());
    return s.waitFor(
        [&] {
            return s.textAt(23, 1, 40) == ("? " + text + std::string(38, ' ')).substr(0, 40) &&
                   s.cursorRow() == 23 && s.cursorCol() == col && s.cursorVisible();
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

TEST(Resilience, ShrinkingTheTerminalDuringALineEntryKeepsTheEntry) {
    PtySession s;
    ASSERT_TRUE(toLetterEntry(s));
    s.sendKeys("ab");
    ASSERT_TRUE(waitForEntry(s, "ab"));
    const std::vector<std::string> before = s.rowsText(1, 25);

    s.resize(20, 30);
    ASSERT_TRUE(s.waitForText("CALLORA needs a terminal of at least 40 columns by 25 rows"));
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
        s.sendSignal(sig);
        const auto status = s.waitExit();
        ASSERT_TRUE(status) << "still running\n" << s.dump();
        ASSERT_TRUE(WIFSIGNALED(*status)) << "wait status " << *status;
        EXPECT_EQ(WTERMSIG(*status), sig);
        EXPECT_FALSE(s.altScreen());
        EXPECT_TRUE(s.cursorVisible());
        EXPECT_TRUE(sameModes(s.modesAtStart(), s.currentModes()));
    }
}

}  // namespace
}  // namespace e2e
