// Card rows and card pairs drawn and formatted in-process (Google Benchmark), without a terminal or a device.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct InProcessFigure {
    std::string name;
    std::vector<double> itemsPerSecond;  // rows or pairs, one figure per repetition
    std::vector<double> bytesPerSecond;
};

// False where this checkout has no card printing yet: then only the row formatting is measured.
bool cardFormattingAvailable();
std::vector<InProcessFigure> runCardFormatting(int repetitions, double minSecondsEach);

}  // namespace bench
