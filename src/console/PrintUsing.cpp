#include "console/PrintUsing.h"

#include <cmath>
#include <cstdio>

namespace {

std::string formatField(double value, std::size_t width) {
    // round() takes a half away from zero; the float widened to double is exact, so this rounds
    // the value's own decimal expansion.
    double whole = std::round(value);
    if (whole == 0) whole = 0;  // no "-0"
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", whole);
    std::string text = digits;
    if (text.size() > width) return "%" + text;
    return std::string(width - text.size(), ' ') + text;
}

}  // namespace

bool formatUsing(std::string_view format, std::span<const double> values, std::string& out) {
    if (format.find('#') == std::string_view::npos) return false;
    std::string result;
    std::size_t pos = 0;
    for (double value : values) {
        std::size_t field = format.find('#', pos);
        if (field == std::string_view::npos) {  // format used up: start it again
            result.append(format.substr(pos));
            pos = 0;
            field = format.find('#');
        }
        result.append(format.substr(pos, field - pos));
        std::size_t end = format.find_first_not_of('#', field);
        if (end == std::string_view::npos) end = format.size();
        result += formatField(value, end - field);
        pos = end;
    }
    // The literals after the last value's field, up to the next field or the end.
    const std::size_t next = format.find('#', pos);
    result.append(format.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    out += result;
    return true;
}
