// Printing runs, scripted (and, where they end through the error stop, checked) the same way by
// every printer test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "harness/Patterns.h"
#include "support/ProgramHarness.h"
#include "support/ScreenText.h"

// Board in 40 columns with the box layout, key P, the count; then the game is ended and no other
// is played.
inline void scriptPrintingRun(ProgramHarness& h, const char* count) {
    h.toBoard('Y', 'N', 'Y');
    h.terminal.key("P");
    h.terminal.typeLine(count);
    h.terminal.key("E");
    h.terminal.key("N");
}

// Board in 80 columns, printer answer `printer`, key P, the count; then the error stop's key
// wait is kept as a snapshot and answered with a key.
inline void scriptPrintingToErrorStop(ProgramHarness& h, const char* count, char printer = 'Y') {
    h.toBoard('N', 'N', printer);
    h.terminal.key("P");
    h.terminal.typeLine(count);
    h.terminal.snapshot();
    h.terminal.key("x");
}

// The run ended through the error stop with `message`: the error line, an empty row and the key
// prompt at the foot of the screen, then the end of the run with status 1, a failure.
inline void expectErrorStop(const ProgramHarness& h, const std::string& message) {
    EXPECT_EQ(h.exitStatus, 1);
    EXPECT_TRUE(h.terminal.scriptDone());
    ASSERT_EQ(h.terminal.snapshots().size(), 1u) << "the error stop waits for a key";
    const Screen& shot = h.terminal.snapshots()[0];
    EXPECT_TRUE(
        matchesWhole(rowText(shot, 22), message + " in module CALLORA  at address [0-9A-F]{4}:[0-9A-F]{4}"))
        << rowText(shot, 22);
    EXPECT_EQ(rowText(shot, 23), "");
    EXPECT_EQ(rowText(shot, 24), "Hit any key to return to system");
}
