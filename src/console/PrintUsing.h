// Formatting values through a PRINT USING format such as "##" or a card row with ten fields.
// The screen and the printer both print what this returns.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// Returns the format's characters with each run of '#' replaced by the next value, right-aligned in
// the field's width and rounded at the units digit with a half going away from zero. A value that
// does not fit is written as '%' and all its characters. Values beyond the format's fields start it
// over. Returns false (and leaves out unchanged) for a format without a field.
bool formatUsing(std::string_view format, std::span<const double> values, std::string& out);
