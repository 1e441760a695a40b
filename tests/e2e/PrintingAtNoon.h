// The test caller that prints into the FIFO the printing tests read, with its clock stopped at
// noon, so that its cards are the ones the card tests expect for that random state.
#pragma once

#include <cstdint>

#include "PtySession.h"

namespace e2e {

inline constexpr std::uint32_t kNoonState = 5825792;  // the random state of a run seeded at 12:00:00.00

inline LaunchOptions printingAtNoon() {
    LaunchOptions options;
    options.env = {"TZ=UTC"};
    stopClockAt(options, "2026-01-01 12:00:00");
    options.binary = CALLORA_FIFO_BINARY;
    return options;
}

}  // namespace e2e
