// Card pairs drawn and formatted in-process (Google Benchmark), without a terminal or a device.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct InProcessFigure {
    std::string name;
    std::vector<double> pairsPerSecond;  // one per repetition
    std::vector<double> bytesPerSecond;
};

// False where this checkout has no card printing yet.
bool cardFormattingAvailable();
std::vector<InProcessFigure> runCardFormatting(int repetitions, double minSecondsEach);

}  // namespace bench
