// The window's chrome on a real X display of its own (Xvfb), with a real
// tray host (trayer) and window manager (openbox) started where a test needs
// them, driven by real input (xdotool): the tray icon and its tip, show and
// hide from the tray, "Move", "Tray", "x", and the block of right clicks on
// the page view, checked by a page on loopback that reports its own mouse
// events. Screenshots go to $TUNELARK_TEST_ARTIFACTS.

#include "EventPageServer.h"
#include "FormFixture.h"
#include "XSession.h"

#include "platform/pageview/host/BrowserEngine.h"
#include "platform/pageview/host/PageHost.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace std::chrono_literals;
using tunelark::test::WaitFor;

namespace {

QStringList Args(std::initializer_list<QString> args) {
    return QStringList(args);
}
QString Num(int n) {
    return QString::number(n);
}

// Real pointer input at a screen position. (No "mousemove --sync": it
// waits for ever when the pointer is there already.)
bool ClickAt(QPoint at, int button, int repeat = 1) {
    return tunelark::test::Xdotool(
        Args({"mousemove", Num(at.x()), Num(at.y()), "sleep", "0.1", "click", "--repeat",
              Num(repeat), "--delay", "80", Num(button)}));
}

// Press, move in two steps, release.
bool DragBy(QPoint from, QPoint by, int button) {
    QStringList args{"mousemove", Num(from.x()), Num(from.y()), "sleep", "0.1",
                     "mousedown", Num(button),   "sleep",       "0.15"};
    for (const QPoint step : {from + by / 2, from + by})
        args << "mousemove" << Num(step.x()) << Num(step.y()) << "sleep"
             << "0.15";
    args << "mouseup" << Num(button);
    return tunelark::test::Xdotool(args);
}

// The screen position of a widget's centre, from its window's geometry: the
// window manager moves a new window after mapping it, and QWidget::mapToGlobal
// asks the X server, which can still answer with the old place.
QPoint ScreenPoint(const QWidget* widget, QPoint local) {
    const QWidget* window = widget->window();
    return window->geometry().topLeft() + widget->mapTo(window, local);
}

QPoint CentreOf(const QWidget* widget) {
    return ScreenPoint(widget, widget->rect().center());
}

// The X window Qt embeds into the tray host for the icon; 0 when none.
WId TrayIconWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0)
            return widget->winId();
    }
    return 0;
}

bool XWindowExists(WId window) {
    return !tunelark::test::Run(QStringLiteral("xwininfo"), Args({"-id", QString::number(window)}))
                .isEmpty();
}

// The ICCCM state of a top-level window as the window manager set it.
QString WmState(const QWidget* window) {
    return tunelark::test::Run(QStringLiteral("xprop"),
                               Args({"-id", QString::number(window->winId()), "WM_STATE"}));
}

// The tray host has taken the icon in. Until then Qt reports it at the
// screen's origin; the tray host of these tests sits at the top right.
bool IconDocked(const QSystemTrayIcon* icon) {
    return icon->geometry().width() > 0 && icon->geometry().x() > 0;
}

// Where the X server has the window's top-left corner.
QPoint ServerPosition(const QWidget* window) {
    return tunelark::test::ServerPosition(QString::number(window->winId()));
}

// Whether a window manager runs on the display (it names itself on the
// root window).
bool WindowManagerRuns() {
    return tunelark::test::Run(QStringLiteral("xprop"), Args({"-root", "_NET_SUPPORTING_WM_CHECK"}))
        .contains(QLatin1String("window id"));
}

void ShowAndExpose(TForm1& form) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 5000));
    // A window manager places the window before it marks it managed, and
    // focuses it as it maps it; without one the window is where it asked to
    // be as soon as the X server has mapped it.
    if (WindowManagerRuns()) {
        ASSERT_TRUE(WaitFor([&] { return WmState(&form).contains(QLatin1String("Normal")); }));
        ASSERT_TRUE(WaitFor([&] { return form.isActiveWindow(); }));
    }
    ASSERT_TRUE(WaitFor([&] { return form.pos() == ServerPosition(&form); }));
}

class TrayTest : public FormFixture {
  protected:
    // Shows a window with its station list and waits until the tray host
    // has taken its icon in.
    void OpenWithIcon() {
        ASSERT_TRUE(tray.Started());
        ASSERT_NO_FATAL_FAILURE(ShowAndExpose(MakeForm()));
        icon = TForm1TestAccess::Tray(*form).SystemIcon();
        ASSERT_NE(icon, nullptr);
        ASSERT_TRUE(WaitFor([&] { return IconDocked(icon); }));
    }

    tunelark::test::TrayHost tray;
    QSystemTrayIcon* icon = nullptr;
};

TEST_F(TrayTest, IconAppearsWithItsTipAndClicksShowAndHideTheWindow) {
    ASSERT_NO_FATAL_FAILURE(OpenWithIcon());
    TForm1& window = *form;
    const QPoint iconAt = icon->geometry().center();

    // Resting on the icon shows the tip.
    ASSERT_TRUE(
        tunelark::test::Xdotool(Args({"mousemove", Num(iconAt.x() - 3), Num(iconAt.y()), "sleep",
                                      "0.1", "mousemove", Num(iconAt.x()), Num(iconAt.y())})));
    EXPECT_TRUE(WaitFor([] { return QToolTip::isVisible(); }, 5s));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Wavecrest is active :D"));
    const QString shot = tunelark::test::SaveScreenshot(QStringLiteral("chrome-tray-tip.png"));
    std::printf("screenshot: %s\n", qPrintable(shot));
    EXPECT_FALSE(shot.isEmpty());

    ASSERT_TRUE(ClickAt(iconAt, 3));
    EXPECT_TRUE(WaitFor([&] { return !window.isVisible(); }));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr); // no menu on the icon
    std::printf("screenshot: %s\n", qPrintable(tunelark::test::SaveScreenshot(
                                        QStringLiteral("chrome-tray-hidden.png"))));

    // The middle button does nothing, nor does a right click on the hidden
    // window: once both reports have come, the window has handled both.
    QSignalSpy reports(icon, &QSystemTrayIcon::activated);
    ASSERT_TRUE(ClickAt(iconAt, 2));
    ASSERT_TRUE(ClickAt(iconAt, 3));
    ASSERT_TRUE(WaitFor([&] { return reports.count() >= 2; }));
    EXPECT_FALSE(window.isVisible());

    ASSERT_TRUE(ClickAt(iconAt, 1));
    EXPECT_TRUE(WaitFor([&] { return window.isVisible(); }));

    ASSERT_TRUE(ClickAt(iconAt, 3));
    ASSERT_TRUE(WaitFor([&] { return !window.isVisible(); }));
    ASSERT_TRUE(ClickAt(iconAt, 1, /*repeat=*/2)); // a double click shows too
    EXPECT_TRUE(WaitFor([&] { return window.isVisible(); }));
}

TEST_F(TrayTest, TrayHidesTheWindowWhileATrayHostRuns) {
    tunelark::test::WindowManager wm;
    ASSERT_TRUE(wm.Started());
    ASSERT_NO_FATAL_FAILURE(OpenWithIcon());
    TForm1& window = *form;

    ASSERT_TRUE(ClickAt(CentreOf(window.TrayButton), 1));
    EXPECT_TRUE(WaitFor([&] { return !window.isVisible(); }));
    EXPECT_FALSE(window.isMinimized());
    ASSERT_TRUE(ClickAt(icon->geometry().center(), 1));
    EXPECT_TRUE(WaitFor([&] { return window.isVisible(); }));
}

TEST_F(TrayTest, ExitRemovesTheIconAtOnce) {
    ASSERT_NO_FATAL_FAILURE(OpenWithIcon());
    TForm1& window = *form;
    const WId iconWindow = TrayIconWindow();
    ASSERT_NE(iconWindow, 0u);
    ASSERT_TRUE(XWindowExists(iconWindow));

    bool closed = false;
    QObject::connect(&window, &TForm1::Closed, [&] { closed = true; });
    ASSERT_TRUE(ClickAt(CentreOf(window.ExitButton), 1));
    ASSERT_TRUE(WaitFor([&] { return closed; }));
    // The window still exists (it has not been destroyed yet, the block is
    // still installed), and the icon is gone from the tray.
    EXPECT_NE(MouseHook, nullptr);
    EXPECT_TRUE(WaitFor([&] { return !XWindowExists(iconWindow); }, 1s));
    std::printf("screenshot: %s\n", qPrintable(tunelark::test::SaveScreenshot(
                                        QStringLiteral("chrome-tray-after-exit.png"))));
}

using TrayButtonTest = FormFixture;

TEST_F(TrayButtonTest, WithoutATrayHostTrayMinimisesTheWindow) {
    tunelark::test::WindowManager wm;
    ASSERT_TRUE(wm.Started());
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    TForm1& window = MakeForm();
    ShowAndExpose(window);
    ASSERT_TRUE(WaitFor([&] { return WmState(&window).contains(QLatin1String("Normal")); }));

    ASSERT_TRUE(ClickAt(CentreOf(window.TrayButton), 1));
    EXPECT_TRUE(WaitFor([&] { return WmState(&window).contains(QLatin1String("Iconic")); }))
        << WmState(&window).toStdString();
    EXPECT_TRUE(WaitFor([&] { return window.isMinimized(); }));
    EXPECT_TRUE(window.isVisible());
}

class MoveTest : public FormFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MoveTest, LeftDragOnMoveMovesTheWindowOtherButtonsDoNot) {
    std::unique_ptr<tunelark::test::WindowManager> wm;
    if (GetParam()) {
        wm = std::make_unique<tunelark::test::WindowManager>();
        ASSERT_TRUE(wm->Started());
    }
    TForm1& window = MakeForm();
    ShowAndExpose(window);
    const QPoint start = window.pos();

    ASSERT_TRUE(DragBy(CentreOf(window.MoveButton), QPoint(60, 40), 3));
    ASSERT_TRUE(DragBy(CentreOf(window.MoveButton), QPoint(60, 40), 2));
    EXPECT_EQ(window.pos(), start);

    // The left drag after them lands exactly 60,40 away from the start only
    // if neither of the drags before it moved the window, however late.
    ASSERT_TRUE(DragBy(CentreOf(window.MoveButton), QPoint(60, 40), 1));
    EXPECT_TRUE(WaitFor([&] { return window.pos() == start + QPoint(60, 40); }, 3s))
        << window.pos().x() << "," << window.pos().y();
    // The drag has ended: the mouse moves on alone. A further left drag
    // lands exactly where it should only if that move took nothing along.
    const QPoint dragged = window.pos();
    ASSERT_TRUE(tunelark::test::Xdotool(Args({"mousemove", "20", "20"})));
    EXPECT_EQ(window.pos(), start + QPoint(60, 40));
    ASSERT_TRUE(DragBy(CentreOf(window.MoveButton), QPoint(30, 20), 1));
    EXPECT_TRUE(WaitFor([&] { return window.pos() == dragged + QPoint(30, 20); }, 3s))
        << window.pos().x() << "," << window.pos().y();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, MoveTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "WithOpenbox" : "WithoutWindowManager";
                         });

// Notes whether a menu opened while it exists.
class MenuWatch : public QObject {
  public:
    MenuWatch() { qApp->installEventFilter(this); }
    ~MenuWatch() override { qApp->removeEventFilter(this); }
    MenuWatch(const MenuWatch&) = delete;
    MenuWatch& operator=(const MenuWatch&) = delete;

    bool opened = false;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType() &&
            static_cast<QWidget*>(object)->windowType() == Qt::Popup)
            opened = true;
        return false;
    }
};

class RightClickBlockTest : public FormFixture {
  protected:
    // Shows the window at full height with the event page in its page view.
    void Open() {
        TForm1& window = *form;
        ShowAndExpose(window);
        // Full height without "Yes", which would also insert the ad text
        // (with addresses off loopback) into the test page.
        window.SetOuterHeight(TForm1::FullHeight);
        view = window.testbrowser;
        bool complete = false;
        QObject::connect(view, &tunelark::platform::PageHost::DocumentComplete,
                         [&](bool topLevel, const QUrl&) { complete = complete || topLevel; });
        view->Navigate(server.Address());
        ASSERT_TRUE(WaitFor([&] { return complete && view->DocumentWidget() != nullptr; }, 20s));
        ASSERT_TRUE(WaitFor([&] { return view->DocumentWidget()->isVisible(); }));
        // The page takes input once it has drawn.
        ASSERT_TRUE(WaitFor([&] { return server.Drawn(); }, 10s)) << "the page drew no frame";
    }
    // A left click on the page, after which every report of earlier input
    // has arrived (the page reports in order, EventPageServer.h).
    void LeftClickAndWait() {
        const auto before = server.events.size();
        ASSERT_TRUE(ClickAt(CentreOf(view), 1));
        ASSERT_TRUE(WaitFor(
            [&] { return server.events.mid(before).contains(QStringLiteral("mouseup-0")); }, 5s));
    }
    QStringList RightButtonEvents() const { return server.RightButtonEvents(); }
    void CloseAnyMenu() {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    tunelark::test::EventPageServer server;
    tunelark::platform::PageHost* view = nullptr;
};

TEST_F(RightClickBlockTest, RightClickOnThePageViewReachesNeitherPageNorMenu) {
    MakeForm();
    ASSERT_NE(MouseHook, nullptr);
    Open();

    // A menu would open while the page handles the right click, before it
    // handles the left click after it.
    MenuWatch menus;
    ASSERT_TRUE(ClickAt(CentreOf(view), 3));
    std::printf("screenshot: %s\n", qPrintable(tunelark::test::SaveScreenshot(
                                        QStringLiteral("chrome-right-click-blocked.png"))));
    LeftClickAndWait();
    EXPECT_FALSE(menus.opened);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(RightButtonEvents().isEmpty()) << server.events.join(' ').toStdString();
    EXPECT_TRUE(server.events.contains(QStringLiteral("mousedown-0")));
    CloseAnyMenu();
}

TEST_F(RightClickBlockTest, ClicksOnTheListBoxPass) {
    TForm1& window = MakeForm();
    Open();
    TListBox* list = window.SenderNamen;
    ASSERT_GE(list->Count(), 3);
    auto rowCentre = [&](int row) {
        return ScreenPoint(list->viewport(),
                           list->visualRect(list->model()->index(row, 0)).center());
    };
    // The list view selects on a press of either button.
    ASSERT_TRUE(ClickAt(rowCentre(2), 3));
    EXPECT_TRUE(WaitFor([&] { return list->ItemIndex() == 2; }));
    ASSERT_TRUE(ClickAt(rowCentre(1), 1));
    EXPECT_TRUE(WaitFor([&] { return list->ItemIndex() == 1; }));
    CloseAnyMenu();
}

TEST_F(RightClickBlockTest, RightDoubleClickOnThePageViewPasses) {
    MakeForm();
    Open();
    ASSERT_TRUE(ClickAt(CentreOf(view), 3, /*repeat=*/2));
    // The press that comes through opens the page's menu; the left click
    // below must reach the page, not close the menu.
    WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 3s);
    CloseAnyMenu();
    LeftClickAndWait();
    // Only the second press, the double click, came through: the page saw a
    // right press of its own.
    EXPECT_TRUE(RightButtonEvents().contains(QStringLiteral("mousedown-2")))
        << server.events.join(' ').toStdString();
    EXPECT_FALSE(RightButtonEvents().contains(QStringLiteral("mouseup-2")))
        << server.events.join(' ').toStdString();
}

TEST_F(RightClickBlockTest, BlockIsOffWhenStartUpEndedEarly) {
    UseMissingList();
    MakeForm();
    ASSERT_EQ(MouseHook, nullptr);
    Open();
    ASSERT_TRUE(ClickAt(CentreOf(view), 3));
    EXPECT_TRUE(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 3s));
    std::printf("screenshot: %s\n", qPrintable(tunelark::test::SaveScreenshot(
                                        QStringLiteral("chrome-right-click-unblocked.png"))));
    CloseAnyMenu();
    LeftClickAndWait();
    EXPECT_TRUE(RightButtonEvents().contains(QStringLiteral("mousedown-2")))
        << server.events.join(' ').toStdString();
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // A display of our own: the tray host and window manager these tests
    // start must not meet anyone else's windows. The window manager, the
    // tray host and the browser engine write below HOME: an empty one that
    // goes with the test.
    tunelark::test::PrivateDesktop desktop("tunelark-chrome-home");
    if (!desktop.Error().empty()) {
        std::fprintf(stderr, "%s\n", desktop.Error().c_str());
        return 1;
    }
    tunelark::platform::PrepareBrowserEngine();
    int result = 1;
    {
        TApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
    }
    return result;
}
