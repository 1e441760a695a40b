// Key texts as pollKey returns them: a character key as its byte, any other key as byte 0
// followed by the PC scan code.
#pragma once

#include <string>

namespace keys {

inline constexpr char kEnter = 13;
inline constexpr char kEscape = 27;
inline constexpr char kBackspace = 8;
inline constexpr char kCtrlC = 3;

// clang-format off
enum Scan : unsigned char {
    F1 = 59, F2, F3, F4, F5, F6, F7, F8, F9, F10,
    Home = 71, Up = 72, PageUp = 73, Left = 75, Centre = 76, Right = 77, End = 79, Down = 80,
    PageDown = 81, Insert = 82, Delete = 83,
    F11 = 133, F12 = 134,
    // Keys held with Shift, Ctrl or Alt that the PC reports apart (the first of each run).
    ShiftTab = 15, ShiftF1 = 84, CtrlF1 = 94, AltF1 = 104, CtrlLeft = 115, CtrlRight = 116,
    CtrlHome = 119, Alt1 = 120, CtrlUp = 141, AltHome = 151, AltLeft = 155,
};
// clang-format on

// The scan code of function key n (1 to 12), alone or held with Shift, Ctrl or Alt.
enum Held { Alone, WithShift, WithCtrl, WithAlt };
constexpr unsigned char functionScan(int n, Held held = Alone) {
    constexpr unsigned char kFirst[] = {F1, ShiftF1, CtrlF1, AltF1};
    constexpr unsigned char kFirstOf11[] = {F11, 135, 137, 139};
    return static_cast<unsigned char>(n <= 10 ? kFirst[held] + n - 1 : kFirstOf11[held] + n - 11);
}

inline std::string extended(unsigned char scan) {
    return std::string{'\0', static_cast<char>(scan)};
}
inline std::string character(char c) {
    return std::string(1, c);
}

}  // namespace keys
