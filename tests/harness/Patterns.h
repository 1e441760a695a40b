#pragma once
// Regular expressions (ECMAScript, as std::regex reads them) for the tests and the benchmarks. They
// are compiled here, once: std::regex costs seconds of compiling in every file that uses it.
#include <string>
#include <vector>

// Whether the whole of `text` matches `pattern`.
bool matchesWhole(const std::string& text, const std::string& pattern);

// The first match of `pattern` in `text`: the whole match, then each group ("" for a group that took
// no part). Empty when nothing matches.
std::vector<std::string> firstMatch(const std::string& text, const std::string& pattern);

// Every match of `pattern` in `text`, in order, each as firstMatch gives it.
std::vector<std::vector<std::string>> everyMatch(const std::string& text, const std::string& pattern);

// `text` with every match of `pattern` replaced by `with` ($1 and the like name its groups).
std::string replaceEvery(const std::string& text, const std::string& pattern, const std::string& with);
