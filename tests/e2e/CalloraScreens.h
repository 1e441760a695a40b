// What the caller's screens look like in the terminal, and the keys that lead to them.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "PtySession.h"
#include "support/BoardRows.h"

namespace e2e {

// The whole terminal screen of a fresh board: its 22 rows and three blank ones.
inline const std::vector<std::string> kBoardRows = [] {
    std::vector<std::string> rows = kFreshBoardRows;
    rows.resize(25);
    return rows;
}();

inline constexpr std::string_view kGraphicsQuestion =
    "  * * *  Does your monitor display GRAPHICS?  (Y/N)  * * *";
inline constexpr std::string_view kColourQuestion =
    "  * * *  Does your monitor display in COLOR?  (Y/N)  * * *";
inline constexpr std::string_view kPrinterQuestion =
    "  * * *  Is your printer IBM Dot-Matrix compatible? (Y/N)  * * *";
inline constexpr std::string_view kPlayAnother = " PLAY ANOTHER GAME (Y/N)? ";

// The fresh board at its menu wait: all 25 rows, the cursor shown beside "below:".
inline ::testing::AssertionResult waitForBoard(PtySession& s) {
    return s.waitFor(
        [&] {
            return s.rowsText(1, 25) == kBoardRows && s.cursorVisible() && s.cursorRow() == 16 &&
                   s.cursorCol() == 35;
        },
        "the fresh board with the cursor at row 16, column 35");
}

// A question on row `row` of an otherwise empty screen.
inline ::testing::AssertionResult waitForQuestion(PtySession& s, int row, std::string_view question) {
    std::vector<std::string> rows(25);
    rows[static_cast<std::size_t>(row - 1)] = std::string(question);
    return s.waitForRows(1, rows);
}

// From the notice to the first menu wait: no instructions, then the three set-up answers (the colour
// answer only when graphics is yes).
inline ::testing::AssertionResult answerToBoard(PtySession& s, char graphics = 'y', char colour = 'n',
                                                char printer = 'y') {
    if (auto shown = s.waitForText("Do you need instructions?"); !shown) return shown;
    s.sendKeys("n");
    if (auto shown = waitForQuestion(s, 3, kGraphicsQuestion); !shown) return shown;
    s.sendKeys(std::string(1, graphics));
    if (graphics == 'y' || graphics == 'Y') {
        if (auto shown = waitForQuestion(s, 3, kColourQuestion); !shown) return shown;
        s.sendKeys(std::string(1, colour));
    }
    if (auto shown = waitForQuestion(s, 3, kPrinterQuestion); !shown) return shown;
    s.sendKeys(std::string(1, printer));
    return waitForBoard(s);
}

// Whether the program, now ended, has left the terminal as it found it: the alternate screen left,
// the cursor visible in the fresh terminal's shape (a blinking block), the modes as they were before
// the start, and no process of it left behind.
inline ::testing::AssertionResult terminalGivenBack(PtySession& s) {
    if (s.altScreen()) return ::testing::AssertionFailure() << "the alternate screen is still on";
    if (!s.cursorVisible()) return ::testing::AssertionFailure() << "the cursor is still hidden";
    if (s.cursorShape() != CursorShape::Block || !s.cursorBlink())
        return ::testing::AssertionFailure()
               << "the cursor keeps the shape " << static_cast<int>(s.cursorShape())
               << (s.cursorBlink() ? ", blinking" : ", steady");
    if (!s.noProcessLeft()) return ::testing::AssertionFailure() << "a process of the program is left";
    return sameModes(s.modesAtStart(), s.currentModes());
}

// Keys typed during the error stop's short pause are thrown away: the key that ends the stop goes
// once the program waits for it.
inline void endErrorStop(PtySession& s) {
    ASSERT_TRUE(s.waitForKeyWait());
    s.sendKeys("x");
}

// Sends `sig` and checks that the program ended by that signal with the terminal given back.
inline ::testing::AssertionResult endsBySignalWithTerminalBack(PtySession& s, int sig) {
    s.sendSignal(sig);
    const auto status = s.waitExit();
    if (!status)
        return ::testing::AssertionFailure() << "still running after signal " << sig << "\n" << s.dump();
    if (!WIFSIGNALED(*status) || WTERMSIG(*status) != sig)
        return ::testing::AssertionFailure() << "wait status " << *status << ", not ended by signal " << sig;
    return terminalGivenBack(s);
}

}  // namespace e2e
