// The time of day, behind a seam so tests can fix it (the real one: SystemClock.h).
#pragma once

struct TimeOfDay {
    int hours = 0;       // 0 to 23
    int minutes = 0;     // 0 to 59
    int seconds = 0;     // 0 to 59
    int hundredths = 0;  // 0 to 99
};

class Clock {
   public:
    virtual ~Clock() = default;
    virtual TimeOfDay now() = 0;
};
