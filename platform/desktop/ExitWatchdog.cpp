/*
 * A detached thread sleeps, flushes stdio, which _Exit may not do, then ends the process without
 * running destructors.
 */
#include "platform/desktop/ExitWatchdog.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tunelark::platform {

void EndWithin(std::chrono::milliseconds limit, int code) {
    std::thread([limit, code] {
        std::this_thread::sleep_for(limit);
        std::fflush(nullptr);
        std::_Exit(code);
    }).detach();
}

} // namespace tunelark::platform
