#pragma once

#include <QTest>

#include <functional>

// Runs the event loop until `condition` holds, for at most `deadlineMs`.
inline bool WaitFor(const std::function<bool()>& condition, int deadlineMs = 5000) {
    return QTest::qWaitFor(condition, deadlineMs);
}
