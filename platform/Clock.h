#pragma once

// The source of "now" for everything that schedules or throttles. Tests use
// the testing port's virtual clock instead.

#include "base/Value.h"

namespace calvento::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override { return Date { Date::Clock::now() }; }
};

} // namespace calvento::platform
