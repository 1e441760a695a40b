// Driving the real program in a pseudo-terminal for the benchmark: starting it, typing, waiting for
// whole screens, and the walks from one screen to another that several measures share. A step that
// does not come as it must ends the benchmark with a BenchError.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Measures.h"
#include "PtySession.h"

namespace bench {

using e2e::PtySession;

struct BenchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns the faults the pty session reports through gtest (a write that fails, keys after a hang-up)
// into a BenchError at the next check. Called once, before the first session.
void watchSessionFailures();

void require(const testing::AssertionResult& result, const std::string& step);
void send(PtySession& s, std::string_view keys);
std::unique_ptr<PtySession> launch();
// What /proc shows of the program now.
ProcessSample sample(const PtySession& s);

// A line on standard error saying what the benchmark does now.
void progress(const std::string& text);

inline constexpr std::string_view kNoticeTitle = "                   CALLORA  K A R V E N O";
inline constexpr std::string_view kNoticeHeading = "                             N O T I C E";
inline constexpr std::string_view kNoticeQuestion =
    "             * * *  Do you need instructions?  (Y/N)  * * *";
inline constexpr std::string_view kAnyKey = "            PRESS ANY KEY TO CONTINUE";
inline constexpr std::string_view kLetterPrompt = "  TYPE THE LETTER OF THE NUMBER";
inline constexpr std::string_view kNumberPrompt = " ENTER THE NUMBER TO BE VERIFIED";
inline constexpr std::string_view kMoreWinners = " ARE THERE ANY MORE WINNERS  (Y/N)?";
inline constexpr std::string_view kContinueGame = " CONTINUE THE GAME (Y/N)?";
inline constexpr std::string_view kAllCalled = "ALL NUMBERS HAVE BEEN CALLED";
inline constexpr std::string_view kCountPrompt = "TYPE the EVEN number of cards wanted.";
inline constexpr std::string_view kMenuRow21 = "  1 = Pick Number   2 = Verify Winner";
inline constexpr std::string_view kMenuRow22 = "  E = End Game      P = Print Cards";

bool cursorAt(const PtySession& s, int row, int col);
// The whole notice screen: the program draws it in one update and places the cursor below the
// question last, so with the cursor there every byte of the screen has arrived.
bool noticeShown(const PtySession& s);
bool menuShown(const PtySession& s);
bool freshBoardShown(const PtySession& s);
bool playAnotherShown(const PtySession& s);
// A line entry that has just begun on row 23 under `prompt` on row 21.
bool entryOpen(const PtySession& s, std::string_view prompt);
// The board after a call, with `ordinal` the next pick: the panel shows the called number with its
// letter, the number is bracketed in its column, the ordinal is up to date and the cursor is back
// beside the menu. All of it together is the whole update of one call.
bool callShown(const PtySession& s, int ordinal);

// Which menu keys this build answers. A key the menu does not know is ignored without a sound.
struct Features {
    bool numberCalling = false;  // key "1" calls a number
    bool cards = false;          // key "P" asks for the card count
};
Features detectFeatures();

// From the notice to the first menu wait (no instructions, graphics yes, colour no).
void toBoard(PtySession& s);
// Key "2" at the menu, to the letter entry of a verification.
void toLetterEntry(PtySession& s);
// From the letter entry of a verification back to the menu: "b", the number 5, no more winners,
// continue the game.
void finishVerification(PtySession& s);

}  // namespace bench

namespace bench {

// A terminal program beside the caller, for the figures it is compared with: how it is started, how
// it gets to where a typed character shows at the cursor (the caller: its letter entry), and how it
// is ended.
struct Beside {
    std::string name;
    e2e::LaunchOptions options;
    std::function<void(PtySession&)> toTyping;
    std::function<void(PtySession&)> end;
};
// The caller, then vim (its defaults, and none), nano, dialog (--inputbox) and less (its search
// prompt), each at a typed character.
std::vector<Beside> typingPrograms();
// "x" typed at the cursor, then a backspace, each waited for on the screen; the seconds each "x"
// took, from the write to the screen read back (the pair's backspace is not timed).
std::vector<double> typeAndErase(PtySession& s, int pairs, bool timed);

}  // namespace bench
