/*
 * Turns rows of the screen model into UTF-8 text, trimming or cutting them while each character is
 * still one CP437 byte.
 */
#include "support/ScreenText.h"

#include "cp437/Cp437.h"

std::string rowText(const Screen& screen, int row) {
    std::string bytes = screen.rowText(row);
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    return cp437::toUtf8(bytes);
}

std::vector<std::string> screenRows(const Screen& screen) {
    std::vector<std::string> rows;
    for (int row = 1; row <= Screen::kRows; ++row) rows.push_back(rowText(screen, row));
    return rows;
}

std::vector<std::string> expectRows(std::vector<std::string> rows) {
    // Rows beyond the 25th would be dropped here without notice.
    rows.resize(Screen::kRows);
    return rows;
}

std::string textAt(const Screen& screen, int row, int col, int length) {
    // Cut before converting: a box-drawing character takes three bytes in UTF-8.
    return cp437::toUtf8(
        screen.rowText(row).substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(length)));
}
