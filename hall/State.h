// What the hall's screens show of the game: the game's number, its calls in the order they were
// made, the latest call and where the run stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hall {

enum class Phase {
    Playing,   // the game runs (or the run has not reached its first board yet)
    GameOver,  // the question whether to play another game waits
    Stopped,   // the run is stopping: the error stop (or *Break*) waits for its key
    Ended,     // the run is over; the last state of all
};

struct HallState {
    int game = 0;  // 0 until the first board, then 1, 2, ... for each game of the run
    std::vector<int> calls;
    std::optional<int> latest;
    Phase phase = Phase::Playing;
    std::string message;  // while Stopped: the error's text
    bool operator==(const HallState&) const = default;
};

std::string_view phaseName(Phase phase);

// The column letter of a number from 1 to 75.
char letterOf(int number);

// {"game": G, "calls": [n1, ...], "latest": n or null, "phase": "playing", and "message": TEXT
// while stopped}, on one line.
std::string stateJson(const HallState& state);

// Text as the contents of a JSON string (without the quotation marks).
std::string jsonEscape(std::string_view text);

}  // namespace hall
