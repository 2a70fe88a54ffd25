#pragma once

// Waiting in tests: for a condition, with a deadline, never for a fixed time.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>

namespace tunelark::test {

// Looks at `condition` until it holds or `limit` has passed, and gives its
// last value. Between two looks the application's events run (where there is
// an application object), so that a condition made true by queued work, a
// socket or a window comes true, and the thread sleeps a few milliseconds,
// so that another thread that makes it true gets the processor.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace tunelark::test
