// How a typed entry line is read as a number or as a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ParsedNumber {
    enum class Kind { Valid, Invalid, Overflow } kind = Kind::Invalid;
    float value = 0;
};

// Blanks anywhere are ignored; an optional sign, digits with at most one '.', an optional exponent
// ("E", sign, digits). Empty is 0. Too large for single precision is Overflow.
ParsedNumber parseNumber(std::string_view entry);

// Leading blanks skipped; a quoted text runs to the next quotation mark (only blanks may follow);
// otherwise to the end, trailing blanks removed, and a comma makes the entry invalid.
std::optional<std::string> parseText(std::string_view entry);
