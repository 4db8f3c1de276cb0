#include "engine/WatchOptions.h"

#include <algorithm>

namespace wanolog {

WatchOptions WatchOptions::Clamped() const {
    WatchOptions o = *this;
    o.intervalHours = std::clamp(o.intervalHours, 0, 23);
    o.intervalMinutes = std::clamp(o.intervalMinutes, 0, 59);
    o.dailyHour = std::clamp(o.dailyHour, 0, 23);
    o.dailyMinute = std::clamp(o.dailyMinute, 0, 59);
    o.constantLimitDays = std::clamp(o.constantLimitDays, 0, 99);
    o.constantLimitHours = std::clamp(o.constantLimitHours, 0, 99);
    o.constantLimitMinutes = std::clamp(o.constantLimitMinutes, 0, 59);
    o.ipv6PrefixLength = std::clamp(o.ipv6PrefixLength, 1, 128);
    o.hopMax = std::clamp(o.hopMax, 1, 255);
    o.hopTimeout = std::clamp(o.hopTimeout, 100, 10000);
    return o;
}

Millis WatchOptions::Interval() const {
    return intervalHours * kOneHour + intervalMinutes * kOneMinute;
}

Millis WatchOptions::DailyTime() const {
    return dailyHour * kOneHour + dailyMinute * kOneMinute;
}

Millis WatchOptions::ConstantLimit() const {
    return constantLimitDays * kOneDay + constantLimitHours * kOneHour +
           constantLimitMinutes * kOneMinute;
}

} // namespace wanolog
