// The game as the hall sees it: a terminal laid over the caller's own terminal session, which
// passes every call on to it unchanged and, before each key is read, looks at the program's state.
//
// The program reads its keys one at a time and acts on each before it reads the next, so between
// two looks there is at most one call: every call is seen on its own, in the order it was made,
// however fast the keys came. A new game is a fresh board set up by the program; the question
// whether to play another game, the error stop and the end of the run are where the run stands.
// Each state that differs from the last one is handed to `changed`, on the game's thread, which
// must not wait: once the screen it belongs with has gone out to the terminal (or before the game
// waits, or before it acts on the next key), so that the hand-over never delays the operator's
// screen.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>

#include "State.h"
#include "launch/CallerLaunch.h"

namespace hall {

class GameWatch final : public CallerWatch, private Terminal {
   public:
    using Changed = std::function<void(const HallState&)>;
    // `finished` is called once the last state, the run's end, has been handed over.
    GameWatch(Changed changed, std::function<void()> finished)
        : changed_(std::move(changed)), finished_(std::move(finished)) {}

    Terminal& terminalOver(Terminal& session) override {
        session_ = &session;
        return *this;
    }
    void started(const Program& program) override;
    void ended(int status) override;
    const HallState& state() const { return state_; }

   private:
    void show(const Screen& screen) override {
        session_->show(screen);
        handOver();
    }
    std::string readKey() override;
    void waitForInput() override {
        handOver();
        session_->waitForInput();
    }
    void bell() override { session_->bell(); }
    void pause(std::chrono::milliseconds duration) override {
        handOver();
        session_->pause(duration);
    }
    void answerSignals() override { session_->answerSignals(); }

    // Takes in what the program's state says now.
    void look();
    // Hands a state that has changed over to `changed`.
    void handOver();

    Changed changed_;
    std::function<void()> finished_;
    Terminal* session_ = nullptr;
    const Program* program_ = nullptr;
    HallState state_;
    bool pending_ = false;  // state_ has changed since it was handed over
    std::uint32_t boardsSeen_ = 0;
    std::bitset<76> called_{};
};

}  // namespace hall
