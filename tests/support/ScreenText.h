// Reading the screen model as the user sees it.
#pragma once

#include <string>
#include <vector>

#include "console/Screen.h"

// Row r (1-based) as UTF-8, trailing blanks removed.
std::string rowText(const Screen& screen, int row);
// All 25 rows as UTF-8, trailing blanks removed.
std::vector<std::string> screenRows(const Screen& screen);
// The rows, padded to 25 with empty rows: what a test writes as the expected screen.
std::vector<std::string> expectRows(std::vector<std::string> rows);
// The text in row `row` from column `col`, `length` characters, as UTF-8 (blanks kept).
std::string textAt(const Screen& screen, int row, int col, int length);
