#pragma once

#include <chrono>
#include <cstddef>

namespace tunelark {

// Bounds on one download, so that no server can keep it running for ever:
// neither by going silent nor by trickling a byte now and then.
struct TransferLimits {
    // No header line and no body data for this long.
    std::chrono::milliseconds idle{30000};
    // The whole transfer, from its start to its last byte.
    std::chrono::milliseconds total{120000};
    // After the headers, at least minBytes of body must arrive in every
    // stretch of rateWindow.
    std::chrono::milliseconds rateWindow{30000};
    std::size_t minBytes = 1024;
};

} // namespace tunelark
