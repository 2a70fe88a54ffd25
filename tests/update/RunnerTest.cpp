// The update's transfer runs off the GUI thread: the window repaints and
// the GUI thread runs while the server holds its answer, input to the window
// is dropped, the busy cursor shows, and everything is back afterwards.
#include "ListFixtures.h"
#include "ScriptedServer.h"

#include "platform/AsyncRunner.h"
#include "platform/HttpClient.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace tunelark::test {
namespace {

using platform::AsyncRunner;
using platform::HttpClient;
using platform::HttpClientSettings;
using namespace std::chrono_literals;

// Counts its paint events. Showing the window already causes some, so a test compares against a
// count saved earlier, not against zero.
class PaintCounter : public QWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// The override cursor is null while none is set, hence the null check before its shape is read.
bool BusyCursor() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::WaitCursor;
}

TEST(AsyncRunner, GuiThreadRunsAndWindowTakesNoInputWhileTheTransferRuns) {
    PaintCounter window;
    auto* button = new QPushButton("Update", &window);
    (new QVBoxLayout(&window))->addWidget(button);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });

    // The server answers only when the GUI thread says so: if the transfer
    // held the GUI thread, the answer would never come.
    ScriptedServer server({{Ok200(NewList), false, false, true}});
    HttpClientSettings settings;
    settings.idleTimeout = 10s;
    HttpClient client(settings);
    // The job holds a reference to the client, so the runner is declared after it and is destroyed
    // first.
    AsyncRunner runner(&window);
    std::optional<HttpGetResult> got;
    // Fetched here and copied into the job, so the worker does not touch the server object.
    const std::string url = server.ListUrl();

    ASSERT_TRUE(runner.Run([&client, url] { return client.Get(url); },
                           [&got](HttpGetResult r) { got = std::move(r); }));
    EXPECT_TRUE(runner.Busy());
    EXPECT_TRUE(BusyCursor());
    EXPECT_FALSE(runner.Run([] { return 0; }, [](int) {})) << "a second job started";

    // update() only schedules a paint; the count can rise only once the event loop runs inside the
    // wait below.
    const int paintsBefore = window.paints;
    window.update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.paints > paintsBefore; }, 5000));
    // Tries both ways to press the button, mouse and Space. QTest delivers these events before it
    // returns, so the count can be checked at once.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks, 0);
    // With the request at the server, an empty result means that the answer is held, not that the
    // transfer has yet to start.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 5000));
    EXPECT_FALSE(got.has_value());

    server.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
    EXPECT_TRUE(got->ok) << got->detail;
    EXPECT_EQ(got->body, NewList);
    EXPECT_FALSE(runner.Busy());
    EXPECT_FALSE(BusyCursor());
    // The same click now counts, so the zero above came from the blocked input and not from a dead
    // button. A total of 1 also shows that the dropped input was not replayed later.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(AsyncRunner, ResultArrivesOnTheGuiThread) {
    AsyncRunner runner;
    // Starts as true, so the false expected at the end can only come from the job having run.
    // Atomic because the worker writes it and the GUI thread reads it.
    std::atomic<bool> workerIsGui{true};
    bool doneIsGui = false;
    bool done = false;
    runner.Run(
        [&workerIsGui] {
            workerIsGui = QThread::currentThread() == qApp->thread();
            return 7;
        },
        [&](int value) {
            doneIsGui = QThread::currentThread() == qApp->thread();
            done = value == 7;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_FALSE(workerIsGui.load());
    EXPECT_TRUE(doneIsGui);
}

TEST(AsyncRunner, DestroyingTheRunnerCancelsARunningTransfer) {
    ScriptedServer server({{"", false, true}}); // accepts, never answers
    HttpClientSettings settings;
    settings.idleTimeout = 60s; // only the cancel may end this
    HttpClient client(settings);
    // Written by the worker and read after the inner block, so it must outlive the runner, whose
    // destructor has to end the job first.
    std::string detail;
    bool doneRan = false;
    {
        AsyncRunner runner;
        runner.Run(
            [&] {
                detail = client.Get(server.ListUrl()).detail;
                return 0;
            },
            [&](int) { doneRan = true; }, [&client] { client.Cancel(); });
        // Makes sure the cancel meets a transfer under way, not one that has not begun.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 5000));
    }
    EXPECT_EQ(detail, "cancelled");
    // Runs the event loop briefly, so that a completion still queued would be delivered and
    // noticed.
    QTest::qWait(20);
    EXPECT_FALSE(doneRan);
}

TEST(AsyncRunner, EscapingExceptionEndsTheJobWithoutDone) {
    QWidget window;
    AsyncRunner runner(&window);
    bool doneRan = false;
    // The body only throws, so without the explicit int its return type would be deduced as void,
    // which does not fit the int callback.
    runner.Run([]() -> int { throw std::runtime_error("boom"); }, [&](int) { doneRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.Busy(); }, 5000));
    EXPECT_FALSE(doneRan);
    EXPECT_FALSE(BusyCursor());
}

} // namespace
} // namespace tunelark::test
