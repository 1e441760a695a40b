// The benchmark's table: one row per figure, the median of the runs and their spread, a target and
// whether it was met; and the figures as text.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Measures.h"

namespace bench {

std::string fixed(double v, int decimals);
std::string millis(double seconds);            // "0.174 ms", "12.5 ms"
std::string grouped(double v);                 // "100,000"
std::string megabytes(double bytesPerSecond);  // "22.0 MB/s"

struct Row {
    std::string measure, median, spread, target, verdict;
    bool diagnostic = false;  // shown apart, in the table that explains the figures
};

// What the measures found, in the order of the table, and the notes under it.
struct Report {
    std::vector<Row> rows;
    std::vector<std::string> notes;
};

// The median of the runs and their spread, each as `format` writes it.
template <typename Format>
Row figureRow(std::string measure, const std::vector<double>& perRun, Format format,
              bool diagnostic = false) {
    const Summary s = summarise(perRun);
    return {std::move(measure), format(s.median), format(s.min) + " – " + format(s.max), "", "", diagnostic};
}

// A figure with a target: met when the median of the runs meets it; runs that do not are counted.
template <typename Format, typename Meets>
Row targetRow(std::string measure, const std::vector<double>& perRun, Format format, std::string target,
              Meets meets) {
    Row row = figureRow(std::move(measure), perRun, format);
    row.target = std::move(target);
    const auto failing = std::count_if(perRun.begin(), perRun.end(), [&](double v) { return !meets(v); });
    row.verdict = meets(summarise(perRun).median) ? "met" : "**missed**";
    if (failing > 0 && static_cast<std::size_t>(failing) < perRun.size())
        row.verdict += " (" + std::to_string(failing) + " of " + std::to_string(perRun.size()) + " runs not)";
    return row;
}

// Per run, the median (or the 99th percentile) of its samples.
std::vector<double> medians(const std::vector<std::vector<double>>& runs);
std::vector<double> p99s(const std::vector<std::vector<double>>& runs);
double maxOf(const std::vector<double>& v);

// The rows of the main table, or those of the table that explains the figures, in Markdown.
void printTable(const std::vector<Row>& rows, bool diagnostic);

}  // namespace bench
