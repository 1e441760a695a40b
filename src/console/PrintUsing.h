// Formatting values through a PRINT USING format such as "##" or a card row with ten fields.
// The screen and the printer both print what this returns.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Returns the format's characters with each run of '#' replaced by the next value, right-aligned in
// the field's width and rounded at the units digit with a half going away from zero. A value that
// does not fit is written as '%' and all its characters. Values beyond the format's fields start it
// over. Returns false (and leaves out unchanged) for a format without a field.
bool formatUsing(std::string_view format, std::span<const double> values, std::string& out);

// formatUsing for a caller that prints through the same few formats again and again (the printer's
// card rows): the fields of the last two formats are remembered, and where every value is a whole
// number 0 to 99 and fits its field, the format is copied whole and the fields written over in
// place. Anything else goes through formatUsing. The text is always formatUsing's.
class UsingFormatter {
   public:
    bool format(std::string_view format, std::span<const double> values, std::string& out);

   private:
    struct Field {
        std::size_t start;
        std::size_t width;
    };
    struct Fields {
        std::string format;
        std::vector<Field> fields;
    };
    const Fields& fieldsOf(std::string_view format);

    std::array<Fields, 2> known_;
    std::size_t older_ = 0;  // the entry of known_ replaced next
};
