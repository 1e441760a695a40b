/*
 * Turns a typed line into a number or a text without touching the console, and reports a bad entry
 * through its result. Numbers are checked against the accepted form first and only then converted,
 * because strtof alone would take more than that form.
 */
#include "console/EntryParsing.h"

#include <cmath>
#include <cstdlib>

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

ParsedNumber parseNumber(std::string_view entry) {
    std::string s;
    for (char c : entry)
        if (!isBlank(c)) s += c;
    if (s.empty()) return {ParsedNumber::Kind::Valid, 0.0f};

    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    // ".5" and "5." pass, but a lone sign or point has no digit and is invalid.
    if (digits == 0) return {};
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return {};
    }
    // Leftover characters refuse the entry, such as "12A", "1.2.3" or "0x10", which strtof would
    // read as hexadecimal.
    if (i != s.size()) return {};

    const float value = std::strtof(s.c_str(), nullptr);
    // The check above lets no spelled-out infinity through, so this means a value out of range,
    // such as 1E39.
    if (std::isinf(value)) return {ParsedNumber::Kind::Overflow, 0.0f};
    return {ParsedNumber::Kind::Valid, value};
}

std::optional<std::string> parseText(std::string_view entry) {
    std::size_t i = 0;
    while (i < entry.size() && entry[i] == ' ') ++i;
    if (i < entry.size() && entry[i] == '"') {
        const std::size_t close = entry.find('"', i + 1);
        // Without a closing mark the text runs to the end and keeps its trailing blanks.
        if (close == std::string_view::npos) return std::string(entry.substr(i + 1));
        for (std::size_t j = close + 1; j < entry.size(); ++j)
            if (entry[j] != ' ') return std::nullopt;
        return std::string(entry.substr(i + 1, close - i - 1));
    }
    std::string_view text = entry.substr(i);
    // Only unquoted text gets here, so a comma can be entered inside quotation marks.
    if (text.find(',') != std::string_view::npos) return std::nullopt;
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}
