#include "CardCheck.h"

#include <bitset>
#include <utility>

namespace hall {

namespace {

using Cells = std::vector<std::pair<std::size_t, std::size_t>>;

// The cells of every line, in the order of lineNames().
const std::vector<Cells>& lineCells() {
    static const std::vector<Cells> cells = [] {
        std::vector<Cells> all;
        for (std::size_t row = 0; row < 5; ++row) {
            Cells line;
            for (std::size_t column = 0; column < 5; ++column) line.emplace_back(row, column);
            all.push_back(line);
        }
        for (std::size_t column = 0; column < 5; ++column) {
            Cells line;
            for (std::size_t row = 0; row < 5; ++row) line.emplace_back(row, column);
            all.push_back(line);
        }
        Cells down;
        Cells up;
        for (std::size_t i = 0; i < 5; ++i) {
            down.emplace_back(i, i);
            up.emplace_back(4 - i, i);
        }
        all.push_back(down);
        all.push_back(up);
        all.push_back({{0, 0}, {0, 4}, {4, 0}, {4, 4}});
        Cells full;
        for (std::size_t row = 0; row < 5; ++row)
            for (std::size_t column = 0; column < 5; ++column) full.emplace_back(row, column);
        all.push_back(full);
        return all;
    }();
    return cells;
}

}  // namespace

const std::vector<std::string>& lineNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (int row = 1; row <= 5; ++row) all.push_back("row " + std::to_string(row));
        for (const char letter : std::string("BINGO")) all.push_back(std::string("column ") + letter);
        for (const char* name : {"diagonal down", "diagonal up", "corners", "full"}) all.emplace_back(name);
        return all;
    }();
    return names;
}

CardCheck checkCard(long long card, const CardNumbers& numbers, const std::vector<int>& calls) {
    std::bitset<76> called;
    for (const int n : calls)
        if (n >= 1 && n <= 75) called.set(static_cast<std::size_t>(n));
    CardCheck check;
    check.card = card;
    check.numbers = cardGrid(numbers);
    for (std::size_t row = 0; row < 5; ++row)
        for (std::size_t column = 0; column < 5; ++column) {
            const int n = check.numbers[row][column];
            const bool on = n == 0 || called.test(static_cast<std::size_t>(n));
            check.called[row][column] = on;
            if (on && n != 0) ++check.calledCount;
        }
    for (std::size_t line = 0; line < lineCells().size(); ++line) {
        bool complete = true;
        for (const auto& [row, column] : lineCells()[line]) complete = complete && check.called[row][column];
        if (complete) check.lines.push_back(lineNames()[line]);
    }
    return check;
}

std::string cardCheckJson(const CardCheck& check) {
    std::string numbers;
    std::string called;
    for (std::size_t row = 0; row < 5; ++row) {
        numbers += row == 0 ? "[" : ",[";
        called += row == 0 ? "[" : ",[";
        for (std::size_t column = 0; column < 5; ++column) {
            const int n = check.numbers[row][column];
            numbers += (column == 0 ? "" : ",") + (n == 0 ? std::string("null") : std::to_string(n));
            called += (column == 0 ? "" : ",") + std::string(check.called[row][column] ? "true" : "false");
        }
        numbers += "]";
        called += "]";
    }
    std::string lines;
    for (const std::string& line : check.lines) lines += (lines.empty() ? "\"" : ",\"") + line + "\"";
    return "{\"card\": " + std::to_string(check.card) + ", \"numbers\": [" + numbers + "], \"called\": [" +
           called + "], \"lines\": [" + lines + "]}";
}

}  // namespace hall
