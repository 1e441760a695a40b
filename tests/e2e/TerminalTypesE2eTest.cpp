// The real binary on the terminal types a hall PC may have (the Linux console, PuTTY and the
// terminal programs in common use), and on every type installed that can place the cursor and clear
// the screen: it starts, runs, and gives the terminal back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CalloraScreens.h"
#include "PtySession.h"
#include "TerminfoEntries.h"

namespace e2e {
namespace {

::testing::AssertionResult exitedWithZero(const std::optional<int>& status, PtySession& s) {
    if (!status) return ::testing::AssertionFailure() << "still running\n" << s.dump();
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return ::testing::AssertionFailure() << "wait status " << *status << ", not exit status 0\n"
                                             << s.output().substr(0, 300);
    return ::testing::AssertionSuccess();
}

// From the notice through the set-up (graphics and colour) to one call and the end of the run.
::testing::AssertionResult runThroughACall(PtySession& s) {
    if (auto board = answerToBoard(s, 'y', 'y', 'y'); !board) return board;
    s.sendKeys("1");
    if (auto called = s.waitFor([&] { return s.textAt(9, 28, 11) == "│NUMBER  2│"; }, "the first call");
        !called)
        return called;
    s.sendKeys("e");
    if (auto asked = s.waitForRows({{22, " PLAY ANOTHER GAME (Y/N)?"}}); !asked) return asked;
    s.sendKeys("n");
    if (auto ended = exitedWithZero(s.waitExit(), s); !ended) return ended;
    return terminalGivenBack(s);
}

TEST(TerminalTypes, TheProgramRunsOnEachCommonTerminalTypeAndGivesTheTerminalBack) {
    // Among them those whose descriptions give no size (the Linux console, PuTTY, kon, jfbterm,
    // Cygwin, the Hurd console): the size comes from the window.
    for (const char* type :
         {"linux", "linux-16color", "putty", "putty-256color", "screen.putty", "kon", "jfbterm", "cygwin",
          "hurd", "xterm-256color", "tmux-256color", "vt220", "rxvt-unicode-256color", "st-256color",
          "konsole", "kitty", "alacritty", "mintty", "ms-terminal"}) {
        SCOPED_TRACE(std::string("TERM=") + type);
        PtySession s(LaunchOptions{.env = {std::string("TERM=") + type}});
        EXPECT_TRUE(runThroughACall(s));
    }
}

// What gives a terminal of this type its own cursor shape back, once the program has set it.
std::string cursorShapeReset(const TerminfoEntry& entry) {
    if (entry.get("Ss").empty()) return {};
    if (entry.get("Ss") == "\x1b[%p1%d q") return "\x1b[0 q";
    return entry.get("Se");
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\x1b') {
            out += "\\E";
        } else if (static_cast<unsigned char>(c) < 32) {
            out += '^';
            out += static_cast<char>(c + 64);
        } else {
            out += c;
        }
    }
    return out;
}

// Waits until `text` stands in the output at `from` or after, and moves `from` behind it.
::testing::AssertionResult waitForOutputAfter(PtySession& s, std::size_t& from, std::string_view text) {
    auto found = s.waitFor([&] { return s.output().find(text, from) != std::string::npos; },
                           "\"" + std::string(text) + "\" in the output");
    if (found) from = s.output().find(text, from) + text.size();
    return found;
}

// One run on a terminal of this type, read as bytes (libvterm cannot read most types' sequences):
// the set-up bytes first, the program's own modes, the screens' texts through the set-up questions
// to the board and the end-of-game question, exit status 0, then the give-back bytes (the last
// change undone first) and the modes as they were.
::testing::AssertionResult startsAndGivesBack(const TerminfoEntry& entry) {
    PtySession s(LaunchOptions{.env = {"TERM=" + entry.name}, .readBack = false});
    std::size_t from = 0;
    auto waitForOutput = [&](std::string_view text) { return waitForOutputAfter(s, from, text); };
    if (auto shown = waitForOutput("Do you need instructions?"); !shown) return shown;
    const std::string setUp = entry.get("smcup") + entry.get("smkx") + entry.get("civis");
    if (!s.output().starts_with(setUp))
        return ::testing::AssertionFailure()
               << "the output does not begin with the set-up " << printable(setUp) << ": "
               << printable(s.output().substr(0, 80));
    if ((s.currentModes().c_lflag & (ICANON | ECHO)) != 0)
        return ::testing::AssertionFailure() << "line mode or echo is still on";
    for (const auto& [key, text] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"n", "Does your monitor display GRAPHICS?"},
             {"n", "Is your printer IBM Dot-Matrix compatible?"},
             {"y", "1 = Pick Number"},
             {"e", "PLAY ANOTHER GAME (Y/N)?"}}) {
        s.sendKeys(key);
        if (auto shown = waitForOutput(text); !shown) return shown;
    }
    s.sendKeys("n");
    if (auto ended = exitedWithZero(s.waitExit(), s); !ended) return ended;
    const std::string giveBack = cursorShapeReset(entry) + entry.get("sgr0") + entry.get("cnorm") +
                                 entry.get("rmkx") + entry.get("rmcup");
    if (s.output().find(giveBack, from) == std::string::npos)
        return ::testing::AssertionFailure() << "no give-back " << printable(giveBack)
                                             << " at the end: " << printable(s.output().substr(from));
    return sameModes(s.modesAtStart(), s.currentModes());
}

// Terminal types whose keys begin with the 8-bit controls CSI (0x9B) and SS3 (0x8F): the keys
// of their descriptions work, a reply in that form is no key, and none of their bytes is typed. Read
// as bytes: at the menu no number is called (a called number is bracketed, and nothing else the
// program writes to these types holds a "["), and Home in the letter entry goes to its start.
TEST(TerminalTypes, KeysThatBeginWithEightBitControlsWork) {
    struct Case {
        const char* term;
        std::vector<std::string> menuKeys;  // F1, F2, F6, Home, Up, a cursor report
        std::string home;
    };
    const std::vector<Case> cases = {
        {"xterm-8bit",
         {"\x9b"
          "11~",
          "\x9b"
          "12~",
          "\x9b"
          "17~",
          "\x9b"
          "1~",
          "\x8f"
          "A",
          "\x9b"
          "12;40R"},
         "\x9b"
         "1~"},
        {"vt220-8bit",
         {"\x9b"
          "17~",
          "\x9b"
          "H",
          "\x9b"
          "A",
          "\x9b"
          "D",
          "\x9b"
          "12;40R"},
         "\x9b"
         "H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        PtySession s(LaunchOptions{.env = {std::string("TERM=") + c.term}, .readBack = false});
        std::size_t from = 0;
        auto waitForOutput = [&](std::string_view text) { return waitForOutputAfter(s, from, text); };
        ASSERT_TRUE(waitForOutput("Do you need instructions?"));
        for (const auto& [key, text] : std::vector<std::pair<std::string_view, std::string_view>>{
                 {"n", "Does your monitor display GRAPHICS?"},
                 {"n", "Is your printer IBM Dot-Matrix compatible?"},
                 {"y", "1 = Pick Number"}}) {
            s.sendKeys(key);
            ASSERT_TRUE(waitForOutput(text));
        }
        ASSERT_TRUE(s.waitForKeysRead());
        const std::size_t atMenu = s.output().size();
        for (const std::string& key : c.menuKeys) s.sendKeys(key);
        s.sendKeys("2");
        ASSERT_TRUE(waitForOutput("TYPE THE LETTER OF THE NUMBER"));
        EXPECT_EQ(s.output().find('[', atMenu), std::string::npos) << "a number was called";
        // "x", Home, then "b" over the "x": the letter B, and the number's prompt.
        s.sendKeys("x" + c.home + "b\r");
        ASSERT_TRUE(waitForOutput("VERIFIED"));  // only the cells that change are written
        EXPECT_EQ(s.output().find('\a', atMenu), std::string::npos) << "a key was refused with the bell";
    }
}

TEST(TerminalTypes, EveryInstalledTypeThatCanPlaceTheCursorAndClearTheScreenStartsAndGivesTheTerminalBack) {
    // Types whose descriptions agree in everything the program writes in this run (which answers no
    // to the graphics question, so no colour is ever set) get the same bytes: one run for each such
    // group.
    std::map<std::string, TerminfoEntry> groups;
    std::size_t types = 0;
    for (const std::string& name : installedTerminalTypes()) {
        TerminfoEntry entry;
        if (!readTerminfoEntry(name, entry) || entry.hardcopy || entry.get("cup").empty() ||
            entry.get("clear").empty())
            continue;
        ++types;
        groups.emplace(entry.key(), entry);
    }
    // Debian's ncurses-base and ncurses-term hold well over a thousand of them.
    ASSERT_GT(types, 1000u);

    std::vector<const TerminfoEntry*> runs;
    for (const auto& [key, entry] : groups) runs.push_back(&entry);
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 8; ++worker) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < runs.size();) {
                const auto result = startsAndGivesBack(*runs[i]);
                if (result) continue;
                const std::lock_guard<std::mutex> held(lock);
                failures.push_back("TERM=" + runs[i]->name + ": " + result.message());
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::cout << "[          ] " << runs.size() << " runs for " << types << " terminal types\n";
    std::sort(failures.begin(), failures.end());
    std::string all;
    for (const std::string& failure : failures) all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs.size() << " groups (" << types
                                  << " types) failed:\n"
                                  << all;
}

}  // namespace
}  // namespace e2e
