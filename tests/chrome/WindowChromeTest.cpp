// The window's tray message, its label buttons "Move", "Tray" and "x", the
// outside links and the mouse procedure of the right-click block, on Qt's
// offscreen platform (which has no tray host and no window manager).

#include "FormFixture.h"

#include "TunelarkConfig.h"
#include "platform/desktop/MouseFilter.h"
#include "platform/pageview/host/PageHost.h"
#include "platform/player/host/StreamPlayer.h"
#include "ui/Functions.h"

#include <QDesktopServices>
#include <QListView>
#include <QMouseEvent>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

// Differs from the browser document class only in letter case.
class QQuickwidget : public QObject {
    Q_OBJECT
};

namespace {

using tunelark::platform::MouseInput;

// What a window shows to the user and holds; tray show and hide must leave
// everything but the visibility as it was.
std::string Joined(const tunelark::StationColumn& column) {
    std::string all;
    for (std::size_t i = 0; i < column.Count(); ++i) {
        all.append(column.Line(i)).append("\n");
    }
    return all;
}

struct WindowState {
    QRect geometry;
    int stations;
    int selected;
    std::string urls;
    std::string pages;
    std::string ads;
    QString version;
    bool trayIcon;
    tunelark::platform::PlayerState player;
    QString playerSource;
    bool pageViewStarted;

    // The values fill the fields by position, so their order must follow the declarations above.
    // Swapping neighbours of one type, such as stations and selected, would still compile and put
    // values under the wrong names.
    static WindowState Of(TForm1& form) {
        return {form.geometry(),
                form.SenderNamen->Count(),
                form.SelectedStationIndex(),
                Joined(form.SenderUrls),
                Joined(form.SenderWebpages),
                std::string(form.showads.Text()),
                form.ActualVersion->text(),
                TForm1TestAccess::Tray(form).IsAdded(),
                form.WebBrowser1->State(),
                form.WebBrowser1->Source(),
                form.testbrowser->Started()};
    }
    // The defaulted operator compares every field, so a field added above is checked by the tests
    // without a change here; its type must itself be comparable with ==.
    bool operator==(const WindowState&) const = default;
};

using ExitButtonTest = FormFixture;
using MouseProcTest = FormFixture;
using MoveButtonTest = FormFixture;
using OutsideLinksTest = FormFixture;
using TrayButtonTest = FormFixture;
using TrayIconTest = FormFixture;
using TrayMessageTest = FormFixture;

TEST_F(TrayMessageTest, LeftPressShowsRightPressHidesEverythingElseDoesNothing) {
    TForm1& window = MakeForm();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_GT(window.SenderNamen->Count(), 0);
    window.SenderNamen->SetItemIndex(1);
    const WindowState before = WindowState::Of(window);

    struct Case {
        bool visibleBefore;
        MouseInput mouse;
        bool visibleAfter;
    };
    // Each row sets its own starting visibility, so the rows don't depend on their order. LeftDown
    // and RightDown appear with both starts, since showing a shown window or hiding a hidden one
    // must change nothing; the other inputs must leave the start value as it was.
    const Case cases[] = {
        {false, MouseInput::LeftDown, true},
        {true, MouseInput::LeftDown, true},
        {true, MouseInput::RightDown, false},
        {false, MouseInput::RightDown, false},
        {false, MouseInput::Move, false},
        {true, MouseInput::Move, true},
        {false, MouseInput::LeftUp, false},
        {false, MouseInput::LeftDoubleClick, false},
        {true, MouseInput::RightUp, true},
        {true, MouseInput::RightDoubleClick, true},
        {false, MouseInput::MiddleDown, false},
        {true, MouseInput::MiddleDown, true},
        {false, MouseInput::MiddleUp, false},
        {false, MouseInput::None, false},
        {true, MouseInput::MiddleDoubleClick, true},
        {false, MouseInput::Wheel, false},
        {true, MouseInput::ExtraDown, true},
        {false, MouseInput::ExtraUp, false},
        {true, MouseInput::ExtraDoubleClick, true},
    };
    for (const Case& c : cases) {
        window.setVisible(c.visibleBefore);
        TForm1TestAccess::TrayMessage(window, c.mouse);
        EXPECT_EQ(window.isVisible(), c.visibleAfter)
            << static_cast<int>(c.mouse) << " visible before: " << c.visibleBefore;
        EXPECT_TRUE(WindowState::Of(window) == before) << static_cast<int>(c.mouse);
    }
}

TEST_F(TrayMessageTest, LeftPressRestoresAMinimisedWindow) {
    TForm1& window = MakeForm();
    window.showMinimized();
    TForm1TestAccess::TrayMessage(window, MouseInput::LeftDown);
    EXPECT_TRUE(window.isVisible());
    // Qt counts a minimised window as visible, so isVisible alone would pass even if the press did
    // nothing; this check shows that the window was really restored.
    EXPECT_FALSE(window.isMinimized());
}

// Qt's activated signal is emitted by hand, which tests the path from the system icon through
// TrayIcon to the window without a real tray. The TrayMessage tests call the window directly and
// skip that path.
TEST_F(TrayIconTest, IconClicksReachTheWindowAsTrayMessages) {
    TForm1& window = MakeForm();
    tunelark::platform::TrayIcon& tray = TForm1TestAccess::Tray(window);
    ASSERT_TRUE(tray.IsAdded());
    EXPECT_EQ(tray.Tip(), QStringLiteral("Wavecrest is active :D"));
    EXPECT_FALSE(tray.Icon().isNull());
    window.show();

    QSystemTrayIcon* icon = tray.SystemIcon();
    // The order matters. Context acts as the right press and hides the window, so the middle and
    // double clicks that follow start from a hidden window and would be caught if they showed it.
    // Trigger, acting as the left press, comes last and must bring it back.
    emit icon->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(window.isVisible());
    emit icon->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(window.isVisible());
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(window.isVisible());
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayIconTest, ARunWithoutStationListHasNoIconAndNoBlock) {
    UseMissingList();
    TForm1& window = MakeForm();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(TForm1TestAccess::Tray(window).IsAdded());
    EXPECT_TRUE(TrayTip.empty());
    EXPECT_EQ(MouseHook, nullptr);
    form.reset(); // deleting no icon and removing no filter is harmless
    EXPECT_EQ(MouseHook, nullptr);
}

TEST_F(TrayButtonTest, WithoutATrayToComeBackFromTheWindowIsMinimisedNotHidden) {
    // Offscreen there is no tray host; without a list there is no icon either.
    for (bool withList : {true, false}) {
        // The list is chosen before MakeForm because the form decides on its icon while it is
        // made; the IsAdded check at the end of the pass confirms which case ran.
        if (withList)
            UseShippedList();
        else
            UseMissingList();
        TForm1& window = MakeForm();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.TrayButtonClick(window.TrayButton);
        // Both checks are needed: a minimised window still counts as visible in Qt, while a hidden
        // one would fail the second check and leave the user no tray icon to bring it back with.
        EXPECT_TRUE(window.isMinimized()) << withList;
        EXPECT_TRUE(window.isVisible()) << withList;
        EXPECT_EQ(TForm1TestAccess::Tray(window).IsAdded(), withList);
    }
}

TEST_F(ExitButtonTest, ClosesTheWindowAndDeletesTheIconAtOnce) {
    TForm1& window = MakeForm();
    window.show();
    QSignalSpy closed(&window, &TForm1::Closed);
    ASSERT_TRUE(TForm1TestAccess::Tray(window).IsAdded());

    QTest::mouseClick(window.ExitButton, Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window.isVisible());
    // The icon goes while the form object still exists, so the exit button does not wait for the
    // destructor. The mouse block differs: it stays until form.reset() below.
    EXPECT_FALSE(TForm1TestAccess::Tray(window).IsAdded());
    EXPECT_NE(MouseHook, nullptr); // removed only when the window goes
    form.reset();
    EXPECT_EQ(MouseHook, nullptr);
}

TEST_F(MoveButtonTest, OnlyTheLeftButtonDragsTheWindow) {
    TForm1& window = MakeForm();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    TLabel* grip = window.MoveButton;

    // Press at the label's middle, move by (40, 25) with the button held,
    // release.
    auto drag = [&](Qt::MouseButton button) {
        const QPoint local = grip->rect().center();
        const QPoint global = grip->mapToGlobal(local);
        QTest::mousePress(grip, button, {}, local);
        // In a move event no button has just changed, hence NoButton, while the held one is passed
        // in the set of buttons. A handler can tell a left drag from a right drag only by that set
        // or by the press before it.
        QMouseEvent move(QEvent::MouseMove, QPointF(local + QPoint(40, 25)),
                         QPointF(global + QPoint(40, 25)), Qt::NoButton, button, Qt::NoModifier);
        // sendEvent runs the handler before it returns, so the move is handled before the release
        // is sent.
        QApplication::sendEvent(grip, &move);
        QTest::mouseRelease(grip, button, {}, local + QPoint(40, 25));
    };
    // The two buttons that must not drag go first. While the window still stands at start, the
    // left drag's expected place is simply start + (40, 25).
    drag(Qt::RightButton);
    drag(Qt::MiddleButton);
    EXPECT_EQ(window.pos(), start);
    drag(Qt::LeftButton);
    EXPECT_EQ(window.pos(), start + QPoint(40, 25));
}

// Collects what the desktop was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QStringList opened;
  public slots:
    // QDesktopServices calls this by its name through the meta-object, so it must stay a slot that
    // takes a QUrl, and renaming it means changing the string given to setUrlHandler too.
    void Open(const QUrl& url) { opened.append(url.toString()); }
};

TEST_F(OutsideLinksTest, EachClickOpensExactlyItsAddressOnce) {
    TForm1& window = MakeForm();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    UrlRecorder recorder;
    // From here http addresses go to the recorder instead of a browser. The handler is global to
    // the process, so the unset call at the end keeps it from outliving the local recorder.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "Open");
    const WindowState before = WindowState::Of(window);

    const QString site = QStringLiteral("http://") + QLatin1String(tunelark::config::SiteHost);
    const std::pair<QWidget*, QString> links[] = {
        {window.copyrighttext, site + QStringLiteral("/")},
        {window.PayPalDonate, site + QStringLiteral("/donate.php")},
        {window.AddStationButton, site + QStringLiteral("/wavecrest")},
    };
    for (const auto& [control, address] : links) {
        for (int click = 1; click <= 2; ++click) {
            // Clearing before each click lets the comparison with a one-element list catch a click
            // that opens nothing as well as one that opens twice. The second round shows that a
            // link still works after its first use.
            recorder.opened.clear();
            QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
            EXPECT_EQ(recorder.opened, QStringList{address}) << control->objectName().toStdString();
        }
    }
    // A right click is no click.
    recorder.opened.clear();
    QTest::mouseClick(window.copyrighttext, Qt::RightButton);
    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_TRUE(WindowState::Of(window) == before);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

TEST_F(OutsideLinksTest, AnAddressTheDesktopCannotOpenChangesNothing) {
    // No handler and no browser on the offscreen platform.
    TForm1& window = MakeForm();
    const WindowState before = WindowState::Of(window);
    window.copyrighttextClick(window.copyrighttext);
    OpenUrl("http://127.0.0.1:9/");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(WindowState::Of(window) == before);
}

TEST_F(MouseProcTest, SwallowsOnlyRightPressAndReleaseOnABrowserDocument) {
    QQuickWidget document; // the class of the web engine's document widget
    QWidget plain;
    QListView list;
    QQuickwidget otherCase;
    struct Case {
        MouseInput mouse;
        QObject* target;
        bool swallowed;
    };
    // For the document, right press and release are swallowed but the right double click is not.
    // The rows with other targets use just those two inputs, so they show that the target's class
    // decides, including a list's viewport and no target at all.
    const Case cases[] = {
        {MouseInput::RightDown, &document, true},
        {MouseInput::RightUp, &document, true},
        {MouseInput::RightDoubleClick, &document, false},
        {MouseInput::LeftDown, &document, false},
        {MouseInput::LeftUp, &document, false},
        {MouseInput::LeftDoubleClick, &document, false},
        {MouseInput::MiddleDown, &document, false},
        {MouseInput::Move, &document, false},
        {MouseInput::Wheel, &document, false},
        {MouseInput::RightDown, &plain, false},
        {MouseInput::RightUp, &list, false},
        {MouseInput::RightDown, list.viewport(), false},
        {MouseInput::RightDown, &otherCase, false},
        {MouseInput::RightDown, nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MouseProc(c.mouse, c.target), c.swallowed)
            << static_cast<int>(c.mouse) << " on " << tunelark::platform::ClassNameOf(c.target);
    }
}

// Like the engine's document widget: a QQuickWidget subclass without a
// meta-object of its own, so its class name is "QQuickWidget".
class DocumentWidget : public QQuickWidget {
  public:
    int presses = 0;

  protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST_F(MouseProcTest, TheWindowInstallsTheBlockForItsLifetime) {
    DocumentWidget document;
    auto rightPress = [&] {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        // Sending through QApplication lets an installed block see the event first; a direct call
        // of mousePressEvent would go past it.
        QApplication::sendEvent(&document, &press);
    };
    MakeForm();
    ASSERT_NE(MouseHook, nullptr);
    rightPress();
    EXPECT_EQ(document.presses, 0);
    form.reset();
    EXPECT_EQ(MouseHook, nullptr);
    rightPress(); // nothing left installed: it reaches the widget
    EXPECT_EQ(document.presses, 1);

    UseMissingList();
    MakeForm();
    rightPress();
    // The count rises from 1 to 2 while the second form exists, so a form without a station list
    // lets right presses through.
    EXPECT_EQ(document.presses, 2);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no application object.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Qt picks its platform plugin when the application object is built, so the variable has to be
    // set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    // Tests show and close windows one after another; with Qt's default, closing the last one
    // would ask the application to quit in the middle of the run.
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}

#include "WindowChromeTest.moc"
