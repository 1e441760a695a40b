// Key texts as pollKey returns them: a character key as its byte, any other key as byte 0
// followed by the PC scan code.
#pragma once

#include <string>

namespace keys {

inline constexpr char kEnter = 13;
inline constexpr char kEscape = 27;
inline constexpr char kBackspace = 8;
inline constexpr char kCtrlC = 3;

enum Scan : unsigned char {
    F1 = 59, F2, F3, F4, F5, F6, F7, F8, F9, F10,
    Home = 71, Up = 72, PageUp = 73, Left = 75, Right = 77, End = 79, Down = 80, PageDown = 81,
    Insert = 82, Delete = 83,
    F11 = 133, F12 = 134,
};

inline std::string extended(unsigned char scan) { return std::string{'\0', static_cast<char>(scan)}; }
inline std::string character(char c) { return std::string(1, c); }

}  // namespace keys
