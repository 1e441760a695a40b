#include "console/PrintUsing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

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

// Writes a whole number 0 to 99 right-aligned into the `width` characters at `field`; false, with
// nothing written, for any other value or a field narrower than two.
bool writeSmallWhole(char* field, double value, std::size_t width) {
    // " 0" to " 9", then "10" to "99".
    static constexpr std::array<char, 200> kTwoDigits = [] {
        std::array<char, 200> digits{};
        for (std::size_t n = 0; n < 100; ++n) {
            digits[2 * n] = n < 10 ? ' ' : static_cast<char>('0' + n / 10);
            digits[2 * n + 1] = static_cast<char>('0' + n % 10);
        }
        return digits;
    }();
    if (!(value >= 0 && value < 100) || width < 2) return false;
    const auto whole = static_cast<std::size_t>(value);
    if (static_cast<double>(whole) != value) return false;
    if (width > 2) std::memset(field, ' ', width - 2);
    std::memcpy(field + width - 2, &kTwoDigits[2 * whole], 2);
    return true;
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

const UsingFormatter::Fields& UsingFormatter::fieldsOf(std::string_view format) {
    for (const Fields& known : known_)
        if (known.format == format) return known;
    Fields& fresh = known_[older_];
    older_ = (older_ + 1) % known_.size();
    fresh.format.assign(format);
    fresh.fields.clear();
    for (std::size_t pos = format.find('#'); pos != std::string_view::npos;) {
        const std::size_t end = std::min(format.find_first_not_of('#', pos), format.size());
        fresh.fields.push_back({pos, end - pos});
        pos = format.find('#', end);
    }
    return fresh;
}

bool UsingFormatter::format(std::string_view format, std::span<const double> values, std::string& out) {
    const Fields& known = fieldsOf(format);
    const std::vector<Field>& fields = known.fields;
    if (!fields.empty() && values.size() <= fields.size()) {
        // The text ends at the field after the last value's, or with the format.
        const std::size_t start = out.size();
        out.append(
            format.substr(0, values.size() < fields.size() ? fields[values.size()].start : format.size()));
        char* const text = out.data() + start;
        std::size_t written = 0;
        while (written < values.size() &&
               writeSmallWhole(text + fields[written].start, values[written], fields[written].width))
            ++written;
        if (written == values.size()) return true;
        out.resize(start);
    }
    return formatUsing(format, values, out);
}
