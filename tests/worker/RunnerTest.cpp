// The update's transfer runs off the GUI thread: the window repaints and
// the GUI thread runs while the server holds its answer, input to the window
// is dropped, the busy cursor shows, and everything is back afterwards.
#include "ListFixtures.h"
#include "ScriptedServer.h"

#include "platform/desktop/AsyncRunner.h"
#include "platform/http/host/HttpClient.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace tunelark::test {
namespace {

using platform::AsyncRunner;
using platform::HttpClient;
using platform::HttpClientSettings;
using platform::InputBlock;
using namespace std::chrono_literals;

class PaintCounter : public QWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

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
    settings.limits.idle = 10s;
    HttpClient client(settings);
    AsyncRunner runner(&window);
    std::optional<HttpGetResult> got;
    const std::string url = server.ListUrl();

    ASSERT_TRUE(runner.Run([&client, url] { return client.Get(url); },
                           [&got](HttpGetResult r) { got = std::move(r); }));
    EXPECT_TRUE(runner.Busy());
    EXPECT_TRUE(BusyCursor());
    EXPECT_FALSE(runner.Run([] { return 0; }, [](int) {})) << "a second job started";

    const int paintsBefore = window.paints;
    window.update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.paints > paintsBefore; }, 5000));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 5000));
    EXPECT_FALSE(got.has_value());

    server.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
    EXPECT_TRUE(got->ok) << got->detail;
    EXPECT_EQ(got->body, NewList);
    EXPECT_FALSE(runner.Busy());
    EXPECT_FALSE(BusyCursor());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// A click as the window system hands it to the native window: its own
// position in the window, and a global position that need not agree with
// where Qt believes the window is.
void ClickWindowAt(QWidget& window, QPoint local, QPoint global) {
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, local, local, global, Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window.windowHandle(), &event);
    }
}

// Under some window managers Qt keeps a placed window at 0,0 in its mind, so
// the global position of a click maps to the wrong place: the block must
// decide by where in the window the click is, whatever the global position
// says.
TEST(InputBlock, OpenWidgetTakesClicksByTheirPlaceInTheWindow) {
    QWidget window;
    auto* open = new QPushButton("x", &window);
    auto* shut = new QPushButton("Tray", &window);
    open->setGeometry(10, 10, 40, 20);
    shut->setGeometry(120, 10, 40, 20);
    window.resize(200, 60);
    window.move(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Qt has the window well away from 0,0 (the platform may add a frame).
    ASSERT_GE(window.windowHandle()->position().x(), 300);
    ASSERT_GE(window.windowHandle()->position().y(), 200);
    int openClicks = 0;
    int shutClicks = 0;
    QObject::connect(open, &QPushButton::clicked, [&openClicks] { ++openClicks; });
    QObject::connect(shut, &QPushButton::clicked, [&shutClicks] { ++shutClicks; });
    const QPoint atOpen = open->geometry().center();
    const QPoint atShut = shut->geometry().center();

    struct Case {
        const char* name;
        QPoint local;
        QPoint global;
        int openClicks;
        int shutClicks;
    };
    const Case cases[] = {
        {"x where Qt has the window", atOpen, window.mapToGlobal(atOpen), 1, 0},
        {"x, window really at 0,0", atOpen, atOpen, 1, 0},
        {"x, window really further on", atOpen, atOpen + QPoint(500, 400), 1, 0},
        {"x, global over the blocked button", atOpen, window.mapToGlobal(atShut), 1, 0},
        {"blocked button, global over x", atShut, window.mapToGlobal(atOpen), 0, 0},
        {"blocked button, window really at 0,0", atShut, atShut, 0, 0},
    };
    InputBlock block(&window, {open});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openClicks = 0;
        shutClicks = 0;
        ClickWindowAt(window, c.local, c.global);
        EXPECT_EQ(openClicks, c.openClicks);
        EXPECT_EQ(shutClicks, c.shutClicks);
    }
}

TEST(AsyncRunner, ResultArrivesOnTheGuiThread) {
    AsyncRunner runner;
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
    settings.limits.idle = 60s; // only the cancel may end this
    HttpClient client(settings);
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 5000));
    }
    EXPECT_EQ(detail, "cancelled");
    QTest::qWait(20);
    EXPECT_FALSE(doneRan);
}

TEST(AsyncRunner, EscapingExceptionEndsTheJobWithoutDone) {
    QWidget window;
    AsyncRunner runner(&window);
    bool doneRan = false;
    runner.Run([]() -> int { throw std::runtime_error("boom"); }, [&](int) { doneRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.Busy(); }, 5000));
    EXPECT_FALSE(doneRan);
    EXPECT_FALSE(BusyCursor());
}

} // namespace
} // namespace tunelark::test
