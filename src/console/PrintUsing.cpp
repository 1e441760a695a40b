#include "console/PrintUsing.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Appends the value rounded at the units digit, right-aligned in `width`, or '%' and all its
// characters when it does not fit.
void appendField(std::string& out, double value, std::size_t width) {
    // round() takes a half away from zero; the float widened to double is exact, so this rounds
    // the value's own decimal expansion.
    double whole = std::round(value);
    if (whole == 0) whole = 0;  // no "-0"
    char digits[400];
    std::size_t length;
    if (std::fabs(whole) < 1e18) {
        // A whole number this size converts to an integer exactly, and its digits are far cheaper
        // to write than printf's.
        length = static_cast<std::size_t>(
            std::to_chars(digits, digits + sizeof digits, static_cast<long long>(whole)).ptr - digits);
    } else {
        length = static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%.0f", whole));
    }
    if (length > width)
        out += '%';
    else
        out.append(width - length, ' ');
    out.append(digits, length);
}

}  // namespace

bool formatUsing(std::string_view format, std::span<const double> values, std::string& out) {
    if (format.find('#') == std::string_view::npos) return false;
    std::size_t pos = 0;
    for (double value : values) {
        std::size_t field = format.find('#', pos);
        if (field == std::string_view::npos) {  // format used up: start it again
            out.append(format.substr(pos));
            pos = 0;
            field = format.find('#');
        }
        out.append(format.substr(pos, field - pos));
        std::size_t end = format.find_first_not_of('#', field);
        if (end == std::string_view::npos) end = format.size();
        appendField(out, value, end - field);
        pos = end;
    }
    // The literals after the last value's field, up to the next field or the end.
    const std::size_t next = format.find('#', pos);
    out.append(format.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    return true;
}
