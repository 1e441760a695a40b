// A terminal for tests: keys come from a script, the bell is counted, and when the script runs out
// at a key wait the run ends with ScriptEnded, so a test never hangs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/Terminal.h"

struct ScriptEnded {};

class ScriptedTerminal : public Terminal {
   public:
    // One key text, as pollKey returns it ("1", "\r", keys::extended(keys::Left), ...).
    void key(std::string k) { script_.push_back(std::move(k)); }
    // Each character of `text` as one key.
    void type(std::string_view text) {
        for (char c : text) key(std::string(1, c));
    }
    // `text`, then Enter.
    void typeLine(std::string_view text) {
        type(text);
        key("\r");
    }
    // At this point of the script the program finds no key waiting: it shows the screen and
    // waits, and the screen it showed is kept in snapshots().
    void snapshot() { script_.push_back(std::nullopt); }
    // Called whenever the program looks for a key and the script is empty: it may add the keys
    // that come next, so a long run never holds more than a few of them at once.
    void refillWith(std::function<void(ScriptedTerminal&)> refill) { refill_ = std::move(refill); }

    void show(const Screen& screen) override {
        ++shows_;
        shown_ = screen;
    }
    std::string readKey() override;
    void waitForInput() override;
    void bell() override { ++bells_; }
    void pause(std::chrono::milliseconds) override { ++pauses_; }
    void answerSignals() override {}

    int bells() const { return bells_; }
    int pauses() const { return pauses_; }
    const std::vector<Screen>& snapshots() const { return snapshots_; }
    bool scriptDone() const { return script_.empty(); }
    // The stack address at every readKey: the same value at the same wait shows that control does
    // not nest.
    const std::vector<std::uintptr_t>& keyDepths() const { return depths_; }
    void clearKeyDepths() { depths_.clear(); }

   private:
    std::deque<std::optional<std::string>> script_;
    std::function<void(ScriptedTerminal&)> refill_;
    std::vector<Screen> snapshots_;
    std::vector<std::uintptr_t> depths_;
    Screen shown_{};
    int shows_ = 0;
    int bells_ = 0;
    int pauses_ = 0;
};
