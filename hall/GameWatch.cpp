#include "GameWatch.h"

#include <algorithm>
#include <vector>

#include "console/TextConsole.h"

namespace hall {

void GameWatch::started(const Program& program) {
    program_ = &program;
    look();
}

void GameWatch::ended(int /*status*/) {
    if (state_.phase == Phase::Ended) return;
    handOver();
    state_.phase = Phase::Ended;
    state_.message.clear();
    changed_(state_);
    if (finished_) finished_();
}

std::string GameWatch::readKey() {
    look();
    std::string key = session_->readKey();
    // A key typed ahead: the program acts on it at once, so the state before it goes now.
    if (!key.empty()) handOver();
    return key;
}

void GameWatch::handOver() {
    if (!pending_) return;
    pending_ = false;
    changed_(state_);
}

void GameWatch::look() {
    if (program_ == nullptr || state_.phase == Phase::Ended) return;
    // Done before every key the game reads: the state is changed in place, and nothing is copied
    // or allocated unless something has changed.
    const Program& program = *program_;
    const GameState& game = program.game;
    bool changed = false;
    if (game.boardsSetUp != boardsSeen_) {
        // A fresh board since the last look (the first board of a run is set up twice, with no key
        // read in between: one game).
        boardsSeen_ = game.boardsSetUp;
        ++state_.game;
        state_.calls.clear();
        state_.latest.reset();
        called_.reset();
        changed = true;
    }
    // One call at most since the last look: the number just picked. (Were there more, the one
    // picked last would still be the latest.)
    std::vector<int> fresh;
    for (std::size_t n = 1; n <= 75; ++n) {
        if (game.callMarks[n] != 'X' || called_.test(n)) continue;
        called_.set(n);
        fresh.push_back(static_cast<int>(n));
    }
    if (!fresh.empty()) {
        std::stable_partition(fresh.begin(), fresh.end(), [&](int n) { return n != game.pickedNumber; });
        state_.calls.insert(state_.calls.end(), fresh.begin(), fresh.end());
        state_.latest = fresh.back();
        changed = true;
    }
    const std::string& stop = program.console.stopReason();
    const Phase phase = !stop.empty()                                 ? Phase::Stopped
                        : program.running == Entry::PlayAnotherPrompt ? Phase::GameOver
                                                                      : Phase::Playing;
    if (phase != state_.phase || (phase == Phase::Stopped && stop != state_.message)) {
        state_.phase = phase;
        state_.message = phase == Phase::Stopped ? stop : std::string();
        changed = true;
    }
    if (changed) pending_ = true;
}

}  // namespace hall
