#pragma once

#include "core/TransferLimits.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <utility>

namespace tunelark {

enum class TransferVerdict {
    Running,
    Idle,    // nothing arrived for `idle`
    TooLong, // the transfer has run for `total`
    TooSlow, // fewer than minBytes of body in some stretch of rateWindow
};

// Watches one transfer against its limits. Times are what a monotonic clock
// read when the event happened, as time since any fixed point; events come
// in time order. The watch decides only: the caller feeds it the transfer's
// events and asks it, at the latest at Deadline(), whether to go on.
class TransferWatch {
  public:
    using Time = std::chrono::milliseconds;

    TransferWatch(const TransferLimits& limits, Time start);

    // A header line (status line included) arrived.
    void Activity(Time now);
    // The final answer's headers have ended; the rate bound starts here.
    void HeadersEnded(Time now);
    // Body bytes arrived.
    void Body(Time now, std::size_t bytes);

    TransferVerdict Check(Time now) const;
    // The earliest moment at which Check can give anything but Running when
    // no further event comes.
    Time Deadline() const;

  private:
    TransferLimits limits_;
    Time start_;
    Time lastActivity_;
    bool headersEnded_ = false;
    Time headersEnd_{0};
    // Body arrivals, newest last, pruned to the shortest tail that still
    // holds minBytes: at most minBytes + 1 entries however fast data comes.
    std::deque<std::pair<Time, std::size_t>> arrivals_;
    std::size_t arrivalBytes_ = 0;
};

} // namespace tunelark
