// Log lines on standard error, each "callora-hall: TEXT".
//
// Nothing waits on the log: a line goes into a bounded buffer, and a thread of the log's own writes
// the buffer out, a pipe's atomic amount at a time once standard error takes it. A line that does
// not fit is counted, and the count is logged once there is room again. While the game's screen is
// on the terminal that standard error also writes to, a line there would stand in the middle of
// it: the lines are held then, and written once the terminal has been given back.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace hall::log {

// Starts the writer thread (with every signal blocked in the thread that calls it).
void start();
void line(std::string_view text);
// From now on lines are held when standard error is a terminal.
void holdWhileOnTerminal();
// Writes the lines held and every later line.
void release();
// Waits at most `timeout` for the lines buffered to be written.
void flush(std::chrono::milliseconds timeout);
// Text from outside (a path, a header) fit for one log line: control bytes and non-ASCII bytes as
// \xHH, at most `limit` bytes of it.
std::string printable(std::string_view text, std::size_t limit = 200);

}  // namespace hall::log
