// The chrome adapters on Qt's offscreen platform, against plain widgets: the
// application-wide mouse filter, the tray icon's message numbers, opening
// outside links and the window move that follows the mouse.

#include "platform/desktop/DesktopLinks.h"
#include "platform/desktop/ExitWatchdog.h"
#include "platform/desktop/MouseFilter.h"
#include "platform/desktop/TrayIcon.h"
#include "platform/desktop/WindowMove.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tp = tunelark::platform;
using MI = tunelark::platform::MouseInput;

namespace {

// What the filter procedure saw, and which message it is to swallow.
struct Seen {
    MI message;
    QObject* target;
};
// Record receives nothing but the message and the target, so what it saw and what it should
// swallow are shared through these globals. SetUp resets both before each test.
std::vector<Seen> g_seen;
MI g_swallow = MI::None;

// Returning true swallows the event. The call is recorded first, so a swallowed event shows up in
// g_seen as well.
bool Record(MI message, QObject* target) {
    g_seen.push_back({message, target});
    return message == g_swallow;
}

// A widget that counts the mouse events that reach it.
class CountingWidget : public QWidget {
  public:
    int presses = 0;
    int releases = 0;

  protected:
    // QWidget's default double-click handler calls mousePressEvent, so a double click that gets
    // through counts as a press too.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

// Qt's list of held buttons describes the state after the event: a press includes its own button,
// while a release no longer does. The local position is fixed at (5, 5); only the global one can
// be chosen.
QMouseEvent MouseEvent(QEvent::Type type, Qt::MouseButton button, QPointF global = {5, 5}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    return QMouseEvent(type, QPointF(5, 5), global, button, held, Qt::NoModifier);
}

class MouseFilterTest : public ::testing::Test {
  protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, so it has to cope with a
    // null filter.
    void SetUp() override {
        g_seen.clear();
        g_swallow = MI::None;
        filter = tp::InstallMouseFilter(&Record);
        ASSERT_NE(filter, nullptr);
    }
    // Takes whatever filter holds at the end: a test that swaps the filter must store the new one
    // there, and one that removes it must set it to null.
    void TearDown() override { tp::RemoveMouseFilter(filter); }

    tp::MouseFilter* filter = nullptr;
    CountingWidget widget;
};

TEST_F(MouseFilterTest, ReportsEachMouseEventWithItsInputAndTarget) {
    struct Case {
        QEvent::Type type;
        Qt::MouseButton button;
        MI expected;
    };
    const Case cases[] = {
        {QEvent::MouseMove, Qt::NoButton, MI::Move},
        {QEvent::MouseButtonPress, Qt::LeftButton, MI::LeftDown},
        {QEvent::MouseButtonRelease, Qt::LeftButton, MI::LeftUp},
        {QEvent::MouseButtonDblClick, Qt::LeftButton, MI::LeftDoubleClick},
        {QEvent::MouseButtonPress, Qt::RightButton, MI::RightDown},
        {QEvent::MouseButtonRelease, Qt::RightButton, MI::RightUp},
        {QEvent::MouseButtonDblClick, Qt::RightButton, MI::RightDoubleClick},
        {QEvent::MouseButtonPress, Qt::MiddleButton, MI::MiddleDown},
        {QEvent::MouseButtonRelease, Qt::MiddleButton, MI::MiddleUp},
        {QEvent::MouseButtonPress, Qt::BackButton, MI::ExtraDown},
    };
    // sendEvent delivers synchronously and runs the application's filters before the widget, so
    // g_seen is complete as soon as it returns. Clearing it each time makes the size of 1 prove
    // one report per event.
    for (const Case& c : cases) {
        g_seen.clear();
        QMouseEvent event = MouseEvent(c.type, c.button);
        QApplication::sendEvent(&widget, &event);
        ASSERT_EQ(g_seen.size(), 1u) << static_cast<int>(c.expected);
        EXPECT_EQ(g_seen[0].message, c.expected);
        EXPECT_EQ(g_seen[0].target, &widget);
    }

    g_seen.clear();
    // The wheel has an event class of its own and no button; the scroll is given as an angle of
    // 120, with an empty pixel delta.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, MI::Wheel);
}

// The menu key and a context menu opened from the keyboard are close to a right click but are not
// mouse input, and neither is the pointer entering the widget. None of them may be reported.
TEST_F(MouseFilterTest, OtherEventsNeverReachTheProcedure) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
    QApplication::sendEvent(&widget, &key);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&widget, &enter);
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(&widget, &menu);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(MouseFilterTest, SwallowedEventReachesNeitherTheWidgetNorEarlierFilters) {
    // A filter installed before ours runs after it: it sees only what passes.
    struct Behind : QObject {
        int mouse = 0;
        // Returning false lets the event go on, so this filter only counts. It uses the adapter's
        // own classification to leave out events that are not mouse input.
        bool eventFilter(QObject*, QEvent* e) override {
            mouse += tp::MouseInputOf(*e) != MI::None ? 1 : 0;
            return false;
        }
    } behind;
    // Qt runs the filter installed last first. The one from SetUp is therefore taken out and
    // installed again after behind, which puts ours in front.
    tp::RemoveMouseFilter(filter);
    qApp->installEventFilter(&behind);
    filter = tp::InstallMouseFilter(&Record);

    // Only the right press is swallowed. The right release and left press that follow get through,
    // which gives one release and one press at the widget and two events at behind.
    g_swallow = MI::RightDown;
    QMouseEvent rightDown = MouseEvent(QEvent::MouseButtonPress, Qt::RightButton);
    QApplication::sendEvent(&widget, &rightDown);
    EXPECT_EQ(widget.presses, 0);
    EXPECT_EQ(behind.mouse, 0);

    QMouseEvent rightUp = MouseEvent(QEvent::MouseButtonRelease, Qt::RightButton);
    QMouseEvent leftDown = MouseEvent(QEvent::MouseButtonPress, Qt::LeftButton);
    QApplication::sendEvent(&widget, &rightUp);
    QApplication::sendEvent(&widget, &leftDown);
    EXPECT_EQ(widget.releases, 1);
    EXPECT_EQ(widget.presses, 1);
    EXPECT_EQ(behind.mouse, 2);
    // behind is a local of this test, while qApp lives on for the tests after it.
    qApp->removeEventFilter(&behind);
}

TEST_F(MouseFilterTest, RemovedFilterSeesNothingAndNullIsHarmless) {
    tp::RemoveMouseFilter(filter);
    filter = nullptr;
    // If the filter were still installed, it would swallow this press; the widget's count of 1
    // shows that it is gone.
    g_swallow = MI::LeftDown;
    QMouseEvent press = MouseEvent(QEvent::MouseButtonPress, Qt::LeftButton);
    QApplication::sendEvent(&widget, &press);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(widget.presses, 1);
    EXPECT_EQ(tp::InstallMouseFilter(nullptr), nullptr);
}

// A tray icon reports a reason for its activation and not a mouse event. The reasons are mapped to
// the down or double-click inputs, and an unknown one gives None.
TEST(TrayIconTest, ActivationReasonsBecomeMouseInput) {
    const std::pair<QSystemTrayIcon::ActivationReason, MI> cases[] = {
        {QSystemTrayIcon::Trigger, MI::LeftDown},
        {QSystemTrayIcon::Context, MI::RightDown},
        {QSystemTrayIcon::DoubleClick, MI::LeftDoubleClick},
        {QSystemTrayIcon::MiddleClick, MI::MiddleDown},
        {QSystemTrayIcon::Unknown, MI::None},
    };
    for (const auto& [reason, message] : cases) {
        EXPECT_EQ(tp::TrayIcon::MouseInputFor(reason), message) << reason;
    }
}

TEST(TrayIconTest, KeepsWhatItWasFilledWithAndAddsAndDeletesOnce) {
    tp::TrayIcon tray;
    EXPECT_FALSE(tray.IsAdded());
    tray.Delete(); // nothing added: no effect

    // The tip is cut to 63 characters: of the 80 filled in here, the first 63 remain.
    const QString longTip(80, QLatin1Char('t'));
    QPixmap picture(16, 16);
    picture.fill(Qt::blue);
    tray.Fill(QIcon(picture), longTip, [](MI) {});
    EXPECT_EQ(tray.Tip(), longTip.left(63));

    // Filling again replaces the earlier tip, and it is this second one that the system icon shows
    // after Add.
    tray.Fill(QIcon(picture), QStringLiteral("Wavecrest is active :D"), [](MI) {});
    tray.Add();
    ASSERT_TRUE(tray.IsAdded());
    QSystemTrayIcon* icon = tray.SystemIcon();
    tray.Add(); // a second add keeps the one icon
    EXPECT_EQ(tray.SystemIcon(), icon);
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Wavecrest is active :D"));
    // No menu is attached to the system icon, so Qt has none to pop up by itself.
    EXPECT_TRUE(icon->contextMenu() == nullptr);

    tray.Delete();
    EXPECT_FALSE(tray.IsAdded());
    tray.Delete();
    EXPECT_FALSE(tray.IsAdded());
}

// Collects what the desktop was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    // Has to be a slot: QDesktopServices finds the handler by its name "Open" through the
    // meta-object, which is also why the class needs Q_OBJECT and the moc include at the end.
    void Open(const QUrl& url) { opened.append(url); }
};

TEST(DesktopLinksTest, HandsOnlyWebAddressesToTheDesktopOncePerCall) {
    UrlRecorder recorder;
    // The refused schemes get the recorder as well. If one of them were let through, it would be
    // recorded and fail the test instead of opening something on the desktop.
    for (const char* scheme : {"http", "https", "file", "javascript", "mailto"}) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "Open");
    }
    // Only http and https may pass, with or without a port. A plain path and an empty string have
    // no scheme and are refused as well.
    const std::pair<const char*, bool> cases[] = {
        {"http://tunelark.example/", true},
        {"http://tunelark.example:8080/donate.php", true},
        {"https://tunelark.example/wavecrest", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@tunelark.example", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    for (const auto& [address, opens] : cases) {
        recorder.opened.clear();
        EXPECT_EQ(tp::OpenInBrowser(QString::fromLatin1(address)), opens) << address;
        if (opens) {
            ASSERT_EQ(recorder.opened.size(), 1) << address;
            EXPECT_EQ(recorder.opened[0].toString(), QString::fromLatin1(address));
        } else {
            EXPECT_TRUE(recorder.opened.isEmpty()) << address;
        }
    }
    // The recorder is about to be destroyed, so Qt must no longer hold it as a handler.
    for (const char* scheme : {"http", "https", "file", "javascript", "mailto"}) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
}

TEST(WindowMoveTest, WithoutSystemMoveTheWindowFollowsTheMouseUntilRelease) {
    // The offscreen platform has no window manager: the system move is
    // refused, as on a bare X server.
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.resize(200, 100);
    window.move(100, 100);
    QLabel grip(QStringLiteral("Move"), &window);
    window.show();
    // Read after show and used as the base of every expectation, so the test does not depend on
    // the window landing exactly at (100, 100).
    const QPoint start = window.pos();

    // The move is started from the label, yet it is the window around it that must move. The point
    // is the global mouse position at the start, from which later positions are measured.
    tp::StartWindowMove(&grip, QPoint(130, 110));
    // The mouse events go to the grip. Their local position stays at (1, 1), so only the global
    // one can drive the window.
    auto move = [&](QPoint global, Qt::MouseButtons held) {
        QMouseEvent e(QEvent::MouseMove, QPointF(1, 1), QPointF(global), Qt::NoButton, held,
                      Qt::NoModifier);
        QApplication::sendEvent(&grip, &e);
    };
    // From (130, 110) to (150, 140) is 20 right and 30 down, and the window shifts by the same
    // amount.
    move(QPoint(150, 140), Qt::LeftButton);
    EXPECT_EQ(window.pos(), start + QPoint(20, 30));
    // The distance is taken from the starting point and not from the previous event: (100, 100)
    // less (130, 110) is (-30, -10).
    move(QPoint(100, 100), Qt::LeftButton);
    EXPECT_EQ(window.pos(), start + QPoint(-30, -10));

    QMouseEvent release = MouseEvent(QEvent::MouseButtonRelease, Qt::LeftButton, {100, 100});
    QApplication::sendEvent(&grip, &release);
    // The button is still marked as held here, so it is the release before it that ended the move.
    // Otherwise the window would have gone to start + (170, 190).
    move(QPoint(300, 300), Qt::LeftButton);
    EXPECT_EQ(window.pos(), start + QPoint(-30, -10));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no application object.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Plain widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform when this object is built, so the variable has to be set before it. It
    // must also exist before the first widget, and it outlives the whole test run.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// A process whose teardown hangs ends with its code once the time is up;
// one that ends sooner is not cut short.
TEST(ExitWatchdogTest, EndsAHungTeardownWithItsCodeOnlyOnceTheTimeIsUp) {
    // Returns the child's exit code, or -1 if a signal ended it, with the time the parent waited.
    // In the child, 7 can only come from the watchdog and 0 only from the work being done.
    const auto run = [](std::chrono::milliseconds work) {
        const pid_t child = ::fork();
        if (child == 0) {
            tunelark::platform::EndWithin(std::chrono::milliseconds(300), 7);
            std::this_thread::sleep_for(work);
            // Leaves at once without destructors or exit handlers, so the forked copy does not
            // tear down the parent's Qt and test state.
            std::_Exit(0);
        }
        int status = 0;
        const auto started = std::chrono::steady_clock::now();
        ::waitpid(child, &status, 0);
        const auto took = std::chrono::steady_clock::now() - started;
        return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, took};
    };
    // An hour of sleep stands for a teardown that hangs. The code 7 shows that the watchdog ended
    // it, and the lower bound of 300 ms that it did not do so early.
    const auto [hungCode, hungTook] = run(std::chrono::hours(1));
    EXPECT_EQ(hungCode, 7);
    EXPECT_GE(hungTook, std::chrono::milliseconds(300));
    // With no work the child gets to its own exit well within the 300 ms, so its code is 0 and not
    // the watchdog's 7.
    EXPECT_EQ(run(std::chrono::milliseconds(0)).first, 0);
}

#include "PlatformChromeTest.moc"
