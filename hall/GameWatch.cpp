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
    state_.phase = Phase::Ended;
    state_.message.clear();
    changed_(state_);
    if (finished_) finished_();
}

std::string GameWatch::readKey() {
    look();
    return session_->readKey();
}

void GameWatch::look() {
    if (program_ == nullptr || state_.phase == Phase::Ended) return;
    const Program& program = *program_;
    const GameState& game = program.game;
    HallState next = state_;
    if (game.boardsSetUp != boardsSeen_) {
        // A fresh board since the last look (the first board of a run is set up twice, with no key
        // read in between: one game).
        boardsSeen_ = game.boardsSetUp;
        ++next.game;
        next.calls.clear();
        next.latest.reset();
        called_.reset();
    }
    // One call at most since the last look: the number just picked. (Were there more, the one
    // picked last would still be the latest.)
    std::vector<int> fresh;
    for (std::size_t n = 1; n <= 75; ++n) {
        if (game.callMarks[n] != 'X' || called_.test(n)) continue;
        called_.set(n);
        fresh.push_back(static_cast<int>(n));
    }
    std::stable_partition(fresh.begin(), fresh.end(), [&](int n) { return n != game.pickedNumber; });
    if (!fresh.empty()) {
        next.calls.insert(next.calls.end(), fresh.begin(), fresh.end());
        next.latest = fresh.back();
    }
    const std::string& stop = program.console.stopReason();
    if (!stop.empty()) {
        next.phase = Phase::Stopped;
        next.message = stop;
    } else {
        next.phase = program.running == Entry::PlayAnotherPrompt ? Phase::GameOver : Phase::Playing;
        next.message.clear();
    }
    if (next == state_) return;
    state_ = std::move(next);
    changed_(state_);
}

}  // namespace hall
