/*
 * Wraps std::regex so that callers deal in plain strings. Each call compiles its pattern anew, and
 * a malformed one throws std::regex_error.
 */
#include "harness/Patterns.h"

#include <regex>

namespace {
// Copies the text out, because an smatch holds just iterators into the searched string.
std::vector<std::string> groups(const std::smatch& match) {
    std::vector<std::string> all;
    all.reserve(match.size());
    for (const auto& group : match) all.push_back(group.str());
    return all;
}
}  // namespace

bool matchesWhole(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

std::vector<std::string> firstMatch(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) return {};
    return groups(match);
}

std::vector<std::vector<std::string>> everyMatch(const std::string& text, const std::string& pattern) {
    // Needs a name: the iterator keeps a pointer to the expression, which must outlive the loop.
    const std::regex expression(pattern);
    std::vector<std::vector<std::string>> all;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator();
         ++it)
        all.push_back(groups(*it));
    return all;
}

std::string replaceEvery(const std::string& text, const std::string& pattern, const std::string& with) {
    return std::regex_replace(text, std::regex(pattern), with);
}
