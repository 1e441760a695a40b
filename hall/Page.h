// The page the hall's screens show: the 75 numbers under B I N G O with the called ones lit, the
// latest call large and the count of calls, drawn with the current state in its HTML, and kept live
// by a small inline script that follows the event stream. Everything is inline: the page fetches
// nothing but its own event stream.
#pragma once

#include <string>
#include <string_view>

#include "Board.h"

namespace hall {

std::string renderPage(const HallState& state);

// Text made safe for HTML element content and attribute values.
std::string escapeHtml(std::string_view text);

}  // namespace hall
