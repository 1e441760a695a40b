#include "services/RandomSource.h"

#include <bit>

void RandomSource::seedFromClock() {
    const TimeOfDay t = clock_.now();
    // Seconds since midnight to the hundredth, in single precision. The count of hundredths is
    // below 2^24, so it is exact before the division.
    const long hundredths = ((t.hours * 60L + t.minutes) * 60L + t.seconds) * 100L + t.hundredths;
    const float seconds = static_cast<float>(hundredths) / 100.0f;
    const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(seconds));
    // Bytes 4-5 and 6-7 of the little-endian double, each read as a little-endian word.
    const auto word45 = static_cast<std::uint32_t>((bits >> 32) & 0xFFFF);
    const auto word67 = static_cast<std::uint32_t>((bits >> 48) & 0xFFFF);
    const std::uint32_t w = word45 ^ word67;
    x_ = (w << 8) | (x_ & 0xFF);
}

float RandomSource::nextRandom() {
    x_ = static_cast<std::uint32_t>((std::uint64_t{x_} * 16598013u + 12820163u) & 0xFFFFFF);
    return static_cast<float>(x_) / 16777216.0f;
}
