#include "core/TransferWatch.h"

#include <algorithm>

namespace tunelark {

TransferWatch::TransferWatch(const TransferLimits& limits, Time start)
    : limits_(limits), start_(start), lastActivity_(start) {}

void TransferWatch::Activity(Time now) {
    lastActivity_ = now;
}

void TransferWatch::HeadersEnded(Time now) {
    lastActivity_ = now;
    if (!headersEnded_) {
        headersEnded_ = true;
        headersEnd_ = now;
    }
}

void TransferWatch::Body(Time now, std::size_t bytes) {
    lastActivity_ = now;
    if (bytes == 0) {
        return;
    }
    arrivals_.emplace_back(now, bytes);
    arrivalBytes_ += bytes;
    // The oldest arrival is needed only while the newer ones together hold
    // fewer than minBytes.
    while (!arrivals_.empty() && arrivalBytes_ - arrivals_.front().second >= limits_.minBytes) {
        arrivalBytes_ -= arrivals_.front().second;
        arrivals_.pop_front();
    }
}

TransferWatch::Time TransferWatch::Deadline() const {
    Time deadline = std::min(lastActivity_ + limits_.idle, start_ + limits_.total);
    if (headersEnded_ && limits_.minBytes > 0) {
        // The last minBytes arrived from the front arrival on; the window
        // that holds them all ends rateWindow after it. Before minBytes have
        // arrived at all, the window starts at the end of the headers.
        const Time windowStart = arrivalBytes_ >= limits_.minBytes && !arrivals_.empty()
                                     ? arrivals_.front().first
                                     : headersEnd_;
        deadline = std::min(deadline, windowStart + limits_.rateWindow);
    }
    return deadline;
}

TransferVerdict TransferWatch::Check(Time now) const {
    if (now >= start_ + limits_.total) {
        return TransferVerdict::TooLong;
    }
    if (now >= lastActivity_ + limits_.idle) {
        return TransferVerdict::Idle;
    }
    if (now >= Deadline()) {
        return TransferVerdict::TooSlow;
    }
    return TransferVerdict::Running;
}

} // namespace tunelark
