/*
 * Plays the script: readKey hands out its keys, waitForInput takes snapshot markers or ends the
 * run.
 */
#include "support/ScriptedTerminal.h"

std::string ScriptedTerminal::readKey() {
    depths_.push_back(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
    if (script_.empty() && refill_) refill_(*this);
    // A marker stays queued, so the program finds no key and goes on to waitForInput.
    if (script_.empty() || !script_.front()) return {};
    std::string k = std::move(*script_.front());
    script_.pop_front();
    return k;
}

void ScriptedTerminal::waitForInput() {
    if (script_.empty()) throw ScriptEnded{};
    if (!script_.front()) {
        snapshots_.push_back(shown_);
        script_.pop_front();
    }
}
