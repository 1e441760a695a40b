// A value from outside the program (an argument, the terminal type) as a message quotes it: at most
// 64 characters of it, marked with "..." where it is cut, so that no value can make a message of
// any length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t kMostQuotedCharacters = 64;

inline std::string quotedValue(std::string_view value) {
    // Characters, not bytes: a cut never falls inside a UTF-8 character.
    std::size_t characters = 0;
    for (std::size_t at = 0; at < value.size(); ++at) {
        const auto byte = static_cast<unsigned char>(value[at]);
        if ((byte & 0xC0) == 0x80) continue;
        if (characters++ == kMostQuotedCharacters) return std::string(value.substr(0, at)) + "...";
    }
    return std::string(value);
}
