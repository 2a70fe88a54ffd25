#pragma once

#include <chrono>
#include <cstddef>

namespace tunelark {

// Keeps a log line that outside input can repeat at will (a page's dialogs)
// to a few a period: the first `perPeriod` events of each period are
// logged, the rest only counted, and the count goes with the next line that
// is logged.
class LogBudget {
  public:
    using Time = std::chrono::milliseconds;

    struct Decision {
        bool log = false;
        std::size_t suppressedBefore = 0; // events not logged since the last line
    };

    LogBudget(std::size_t perPeriod, Time period) : perPeriod_(perPeriod), period_(period) {}

    // One event at `now` (a monotonic clock, times in order).
    Decision Take(Time now) {
        if (!started_ || now - periodStart_ >= period_) {
            started_ = true;
            periodStart_ = now;
            used_ = 0;
        }
        if (used_ >= perPeriod_) {
            ++suppressed_;
            return {};
        }
        ++used_;
        const Decision decision{true, suppressed_};
        suppressed_ = 0;
        return decision;
    }

  private:
    std::size_t perPeriod_;
    Time period_;
    bool started_ = false;
    Time periodStart_{0};
    std::size_t used_ = 0;
    std::size_t suppressed_ = 0;
};

} // namespace tunelark
