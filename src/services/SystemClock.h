// The time of day of the real program: the local time from the system clock.
#pragma once

#include "services/Clock.h"

class SystemClock : public Clock {
   public:
    TimeOfDay now() override;
};
