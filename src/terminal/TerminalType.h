// The terminal type TERM names: whether the program can work with it, and its description's strings.
#pragma once

#include <optional>
#include <string>

// Why the terminal type named by TERM cannot be used (one line, without the program's name), or
// nothing when it can. Reads the terminal's description only; the terminal itself is not touched.
std::optional<std::string> unusableTerminalType();

// Loads the description of the terminal type TERM names for the capabilities below, and keeps it.
bool loadTerminalDescription();

// A string capability of the description that is loaded now (setupterm), without its padding
// ("$<5>": delays are for real serial lines); "" where the terminal has none.
std::string capabilityString(const char* name);

// A string capability as the description has it, padding and all; nullptr where it has none.
const char* rawCapability(const char* name);

// A parameterised string capability (a terminfo format) filled in; "" for an empty format.
std::string filledCapability(const std::string& format, int first, int second = 0);
