// A long run in one process: ten thousand games (fewer under AddressSanitizer), each with calls, a
// verification and a small card run. The program's heap and its depth of control must stay what
// they were after the first game. This is a test program of its own (callora_longrun_tests): it
// replaces the global operator new and delete, which no other test should run on.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "support/ProgramHarness.h"
#include "support/ScreenText.h"

#if defined(__SANITIZE_ADDRESS__)
#define CALLORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALLORA_TEST_ASAN 1
#endif
#endif

#ifdef CALLORA_TEST_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
// Without AddressSanitizer this program counts what operator new hands out and gets back. (The
// C library's own statistics count freed blocks that its per-thread cache holds as still in use,
// which makes them drift by a few hundred bytes between otherwise identical games.) Every other
// form of new and delete ends in these two.
namespace {
std::size_t gLiveBytes = 0;
}
void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    gLiveBytes += malloc_usable_size(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    gLiveBytes -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
#endif

namespace {

// Bytes the process has allocated and not freed: AddressSanitizer's own count under it, the count
// of operator new otherwise.
std::size_t heapInUse() {
#ifdef CALLORA_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return gLiveBytes;
#endif
}

#ifdef CALLORA_TEST_ASAN
// Under AddressSanitizer, in the unoptimised build, a game costs some ten times as much; a quarter
// of the games keeps the test within a few seconds on a small machine. The count is exact there,
// so a single byte kept per game still shows from the second game on.
constexpr int kGames = 2500;
#else
constexpr int kGames = 10000;
#endif

// One game from its first menu wait: three calls, a verification of 40 that goes back to the game,
// two cards, the end of the game; then another game, or the end of the run after the last one.
void typeGame(ScriptedTerminal& terminal, bool last) {
    terminal.type("111");
    terminal.key("2");
    terminal.typeLine("b");
    terminal.typeLine("40");
    terminal.type("ny");
    terminal.key("P");
    terminal.typeLine("2");
    terminal.key("E");
    terminal.key(last ? "N" : "Y");
}

TEST(LongRun, GameAfterGameKeepsTheHeapAndTheDepthOfControlOfTheFirstGame) {
    ProgramHarness h;
    h.toBoard();

    int games = 0;
    Screen freshBoard;
    std::size_t printedPerGame = 0;
    std::size_t heapAfterFirstGame = 0;
    std::vector<std::uintptr_t> depthsOfFirstGame;
    // Runs at the first menu wait of every game, when the script has run dry: checks the game
    // before, then types the keys of this one.
    h.terminal.refillWith([&](ScriptedTerminal& terminal) {
        if (games == 0) freshBoard = h.screen();
        if (games >= 1) {
            // The game printed one pair in the box layout and fed the page; the new one stands
            // as fresh as the first.
            const std::string& printed = h.printerDevice.bytes();
            if (games == 1) printedPerGame = printed.size();
            ASSERT_GT(printed.size(), 3u) << "game " << games;
            ASSERT_EQ(printed.size(), printedPerGame) << "game " << games;
            ASSERT_EQ(printed.substr(0, 2), "\x12\x0e") << "game " << games;
            ASSERT_EQ(printed.substr(printed.size() - 3), "\x0c\r\n") << "game " << games;
            h.printerDevice.clearBytes();
            ASSERT_EQ(h.program.game.callCount, 0) << "game " << games;
            ASSERT_TRUE(h.screen().cells == freshBoard.cells) << "game " << games;

            if (games == 1) {
                depthsOfFirstGame = terminal.keyDepths();
                heapAfterFirstGame = heapInUse();
            }
            ASSERT_EQ(terminal.keyDepths(), depthsOfFirstGame) << "game " << games;
            ASSERT_EQ(heapInUse(), heapAfterFirstGame) << "game " << games;
        }
        terminal.clearKeyDepths();
        ++games;
        typeGame(terminal, games == kGames);
    });

    ASSERT_TRUE(h.run());
    EXPECT_EQ(games, kGames);
    EXPECT_EQ(h.exitStatus, 0);

    // The run holds no more memory at its end than after the first game, and the last game's
    // waits stood where the first game's did (all but the first game's last: the next game's
    // first menu wait).
    EXPECT_EQ(heapInUse(), heapAfterFirstGame);
    const std::vector<std::uintptr_t>& lastDepths = h.terminal.keyDepths();
    ASSERT_EQ(lastDepths.size() + 1, depthsOfFirstGame.size());
    EXPECT_TRUE(std::equal(lastDepths.begin(), lastDepths.end(), depthsOfFirstGame.begin()));
}

}  // namespace
