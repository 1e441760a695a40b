// The list of what the program has changed in the terminal, which every give-back reads.
#include <gtest/gtest.h>

#include <string>

#include "terminal/TerminalSession.h"

namespace {

using Kind = TerminalChanges::Kind;

// Undo bytes come out in reverse order of the pushes, so the alternate screen, entered first, is
// left last, after the changes made on it are undone.
TEST(TerminalChanges, UndoesTheLastChangeFirstAndMakesTheLastingOnesAgainInTheirOrder) {
    TerminalChanges changes;
    changes.push("alternate screen", "<smcup>", "<rmcup>", Kind::Lasting);
    changes.push("keypad transmit", "<smkx>", "<rmkx>", Kind::Lasting);
    changes.push("colours", "", "<sgr0>", Kind::Lasting);
    changes.push("cursor shape", "", "<Se>", Kind::ByUpdates);
    EXPECT_EQ(changes.undoBytes(), "<Se><sgr0><rmkx><rmcup>");
    // The colours and the cursor shape were pushed with empty apply strings, so they add nothing
    // here although both have an undo above.
    EXPECT_EQ(changes.applyBytes(), "<smcup><smkx>");
    EXPECT_TRUE(changes.has("cursor shape"));
    EXPECT_FALSE(changes.has("line attributes"));
}

TEST(TerminalChanges, AChangeMadeAgainKeepsItsPlaceAndTakesItsNewUndo) {
    TerminalChanges changes;
    changes.push("alternate screen", "<smcup>", "<rmcup>", Kind::Lasting);
    changes.push("line attributes", "", "<single width 1>", Kind::ByUpdates);
    changes.push("colours", "", "<sgr0>", Kind::Lasting);
    // The name identifies the change: this push replaces the undo of the second entry instead of
    // adding a fourth.
    changes.push("line attributes", "", "<single width 1-25>", Kind::ByUpdates);
    EXPECT_EQ(changes.undoBytes(), "<sgr0><single width 1-25><rmcup>");
}

TEST(TerminalChanges, AGiveBackDropsWhatUpdatesChangedAndKeepsTheLastingChanges) {
    TerminalChanges changes;
    changes.push("keypad transmit", "<smkx>", "<rmkx>", Kind::Lasting);
    changes.push("cursor shape", "", "<Se>", Kind::ByUpdates);
    changes.push("cursor hidden", "<civis>", "<cnorm>", Kind::Lasting);
    // The dropped entry sits between two lasting ones, whose order must survive its removal.
    changes.dropChangesByUpdates();
    EXPECT_FALSE(changes.has("cursor shape"));
    EXPECT_EQ(changes.undoBytes(), "<cnorm><rmkx>");
    EXPECT_EQ(changes.applyBytes(), "<smkx><civis>");
    // The next update that shapes the cursor puts its undo on the list again, last.
    changes.push("cursor shape", "", "<Se>", Kind::ByUpdates);
    // Had the name kept its old middle place, "<Se>" would come between "<cnorm>" and "<rmkx>".
    EXPECT_EQ(changes.undoBytes(), "<Se><cnorm><rmkx>");
}

}  // namespace
