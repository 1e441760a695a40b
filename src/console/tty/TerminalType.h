// Whether the terminal that TERM names is one the program can work with.
#pragma once

#include <optional>
#include <string>

// Why the terminal type named by TERM cannot be used (one line, without the program's name), or
// nothing when it can. Reads the terminal's description only; the terminal itself is not touched.
std::optional<std::string> unusableTerminalType();
