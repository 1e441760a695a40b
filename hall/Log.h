// Log lines on standard error, each "callora-hall: TEXT". While the caller's screen is on a
// terminal that standard error also writes to, a line there would stand in the middle of the
// caller's screen: the lines are held (the latest 500) and written once the terminal is given back.
#pragma once

#include <string>
#include <string_view>

namespace hall::log {

void line(std::string_view text);
// From now on lines are held when standard error is a terminal.
void holdWhileOnTerminal();
// Writes the lines held and writes every later line at once.
void release();
// Text from outside (a path, a header) fit for one log line: control bytes and non-ASCII bytes as
// \xHH, at most `limit` bytes of it.
std::string printable(std::string_view text, std::size_t limit = 200);

}  // namespace hall::log
