// The yes/no key wait that every question of the program uses.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/TextConsole.h"

inline bool isYes(std::string_view key) {
    return key == "Y" || key == "y";
}
inline bool isNo(std::string_view key) {
    return key == "N" || key == "n";
}

// Waits until the key is "Y", "y", "N" or "n" and returns it as typed. Any other key sounds the bell;
// `askAgain`, where given, prints the question once more before the next wait.
std::string awaitYesNo(TextConsole& console, const std::function<void()>& askAgain = {});
