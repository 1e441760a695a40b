/*
 * Turns figures held as doubles into text with units, boils lists of runs down to one number per
 * run through summarise, and writes rows to standard output as Markdown tables.
 */
#include "Table.h"

#include <cmath>
#include <iostream>
#include <sstream>

namespace bench {

std::string fixed(double v, int decimals) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << v;
    return out.str();
}

std::string millis(double seconds) {
    const double ms = seconds * 1000;
    // The choice of decimals looks at the value before rounding: 0.0125 s is 12.5 ms and gets one,
    // 9.9996 ms gets three and reads "10.000 ms".
    return fixed(ms, ms < 10 ? 3 : 1) + " ms";
}

std::string grouped(double v) {
    std::string digits = std::to_string(static_cast<long long>(std::llround(v)));
    // Working from the right keeps the positions still to come valid: 1234567 gets a comma at 4,
    // then at 1. Stopping before 0 leaves 100000 without a leading comma.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string megabytes(double bytesPerSecond) {
    return fixed(bytesPerSecond / 1e6, 1) + " MB/s";
}

std::vector<double> medians(const std::vector<std::vector<double>>& runs) {
    std::vector<double> out;
    out.reserve(runs.size());
    for (const auto& r : runs) out.push_back(summarise(r).median);
    return out;
}

std::vector<double> p99s(const std::vector<std::vector<double>>& runs) {
    std::vector<double> out;
    out.reserve(runs.size());
    for (const auto& r : runs) out.push_back(summarise(r).p99);
    return out;
}

double maxOf(const std::vector<double>& v) {
    return summarise(v).max;
}

void printTable(const std::vector<Row>& rows, bool diagnostic) {
    if (diagnostic)
        std::cout << "| what explains the figures | median | spread (min – max) |\n|---|---|---|\n";
    else
        std::cout << "| measure | median | spread (min – max) | target | |\n|---|---|---|---|---|\n";
    for (const Row& r : rows) {
        // One list serves both tables, so each call passes over the rows of the other.
        if (r.diagnostic != diagnostic) continue;
        std::cout << "| " << r.measure << " | " << r.median << " | " << r.spread << " |";
        if (!diagnostic) std::cout << " " << r.target << " | " << r.verdict << " |";
        std::cout << "\n";
    }
}

}  // namespace bench
