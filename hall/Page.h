// The page the hall's screens show: the latest call large, the five calls before it, the 75
// numbers under B I N G O with the called ones lit, every call of the game in its order, and where
// the run stands in words. It is drawn with the current state in its HTML and kept up to date by a
// small inline script that follows the event stream. Everything is inline: the page fetches
// nothing but its own event stream.
#pragma once

#include <string>
#include <string_view>

#include "State.h"

namespace hall {

// `more`: HTML of a section to add at the end of the page (the card check's form).
std::string renderPage(const HallState& state, std::string_view more = {});

// Text made safe for HTML element content and attribute values.
std::string escapeHtml(std::string_view text);

// What the page says of where the run stands ("" while a game is played): "Game over", "The caller
// has stopped: Device unavailable", "The caller is not running".
std::string phaseNotice(const HallState& state);

}  // namespace hall
