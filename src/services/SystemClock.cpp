/*
 * Breaks the system time into local hours, minutes, seconds and hundredths.
 */
#include "services/SystemClock.h"

#include <sys/time.h>

#include <ctime>

TimeOfDay SystemClock::now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm local{};
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    // Microseconds are cut, not rounded, to hundredths: 999999 gives 99, never 100.
    return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 10000)};
}
