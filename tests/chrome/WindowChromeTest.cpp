// The window's tray message, its label buttons "Move", "Tray" and "x", the
// outside links and the mouse procedure of the right-click block, on Qt's
// offscreen platform (which has no tray host and no window manager).

#include "ChromeTestSupport.h"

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

using chrometest::FormFixture;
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
    bool operator==(const WindowState&) const = default;
};

TEST(TrayMessageTest, LeftPressShowsRightPressHidesEverythingElseDoesNothing) {
    FormFixture fixture;
    TForm1& form = fixture.Form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_GT(form.SenderNamen->Count(), 0);
    form.SenderNamen->SetItemIndex(1);
    const WindowState before = WindowState::Of(form);

    struct Case {
        bool visibleBefore;
        MouseInput mouse;
        bool visibleAfter;
    };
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
        form.setVisible(c.visibleBefore);
        TForm1TestAccess::TrayMessage(form, c.mouse);
        EXPECT_EQ(form.isVisible(), c.visibleAfter)
            << static_cast<int>(c.mouse) << " visible before: " << c.visibleBefore;
        EXPECT_TRUE(WindowState::Of(form) == before) << static_cast<int>(c.mouse);
    }
}

TEST(TrayMessageTest, LeftPressRestoresAMinimisedWindow) {
    FormFixture fixture;
    TForm1& form = fixture.Form();
    form.showMinimized();
    TForm1TestAccess::TrayMessage(form, MouseInput::LeftDown);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
}

TEST(TrayIconTest, IconClicksReachTheWindowAsTrayMessages) {
    FormFixture fixture;
    TForm1& form = fixture.Form();
    tunelark::platform::TrayIcon& tray = TForm1TestAccess::Tray(form);
    ASSERT_TRUE(tray.IsAdded());
    EXPECT_EQ(tray.Tip(), QStringLiteral("Wavecrest is active :D"));
    EXPECT_FALSE(tray.Icon().isNull());
    form.show();

    QSystemTrayIcon* icon = tray.SystemIcon();
    emit icon->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(form.isVisible());
    emit icon->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(form.isVisible());
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(form.isVisible());
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(form.isVisible());
}

TEST(TrayIconTest, ARunWithoutStationListHasNoIconAndNoBlock) {
    FormFixture fixture(/*withList=*/false);
    ASSERT_EQ(fixture.Messages().size(), 1u);
    EXPECT_FALSE(TForm1TestAccess::Tray(fixture.Form()).IsAdded());
    EXPECT_TRUE(TrayTip.empty());
    EXPECT_EQ(MouseHook, nullptr);
    fixture.Destroy(); // deleting no icon and removing no filter is harmless
    EXPECT_EQ(MouseHook, nullptr);
}

TEST(TrayButtonTest, WithoutATrayToComeBackFromTheWindowIsMinimisedNotHidden) {
    // Offscreen there is no tray host; without a list there is no icon either.
    for (bool withList : {true, false}) {
        FormFixture fixture(withList);
        TForm1& form = fixture.Form();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.TrayButtonClick(form.TrayButton);
        EXPECT_TRUE(form.isMinimized()) << withList;
        EXPECT_TRUE(form.isVisible()) << withList;
        EXPECT_EQ(TForm1TestAccess::Tray(form).IsAdded(), withList);
    }
}

TEST(ExitButtonTest, ClosesTheWindowAndDeletesTheIconAtOnce) {
    FormFixture fixture;
    TForm1& form = fixture.Form();
    form.show();
    QSignalSpy closed(&form, &TForm1::Closed);
    ASSERT_TRUE(TForm1TestAccess::Tray(form).IsAdded());

    QTest::mouseClick(form.ExitButton, Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(TForm1TestAccess::Tray(form).IsAdded());
    EXPECT_NE(MouseHook, nullptr); // removed only when the window goes
    fixture.Destroy();
    EXPECT_EQ(MouseHook, nullptr);
}

TEST(MoveButtonTest, OnlyTheLeftButtonDragsTheWindow) {
    FormFixture fixture;
    TForm1& form = fixture.Form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QPoint start = form.pos();
    TLabel* grip = form.MoveButton;

    // Press at the label's middle, move by (40, 25) with the button held,
    // release.
    auto drag = [&](Qt::MouseButton button) {
        const QPoint local = grip->rect().center();
        const QPoint global = grip->mapToGlobal(local);
        QTest::mousePress(grip, button, {}, local);
        QMouseEvent move(QEvent::MouseMove, QPointF(local + QPoint(40, 25)),
                         QPointF(global + QPoint(40, 25)), Qt::NoButton, button, Qt::NoModifier);
        QApplication::sendEvent(grip, &move);
        QTest::mouseRelease(grip, button, {}, local + QPoint(40, 25));
    };
    drag(Qt::RightButton);
    drag(Qt::MiddleButton);
    EXPECT_EQ(form.pos(), start);
    drag(Qt::LeftButton);
    EXPECT_EQ(form.pos(), start + QPoint(40, 25));
}

// Collects what the desktop was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QStringList opened;
  public slots:
    void Open(const QUrl& url) { opened.append(url.toString()); }
};

TEST(OutsideLinksTest, EachClickOpensExactlyItsAddressOnce) {
    FormFixture fixture;
    TForm1& form = fixture.Form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "Open");
    const WindowState before = WindowState::Of(form);

    const QString site = QStringLiteral("http://") + QLatin1String(tunelark::config::SiteHost);
    const std::pair<QWidget*, QString> links[] = {
        {form.copyrighttext, site + QStringLiteral("/")},
        {form.PayPalDonate, site + QStringLiteral("/donate.php")},
        {form.AddStationButton, site + QStringLiteral("/wavecrest")},
    };
    for (const auto& [control, address] : links) {
        for (int click = 1; click <= 2; ++click) {
            recorder.opened.clear();
            QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
            EXPECT_EQ(recorder.opened, QStringList{address}) << control->objectName().toStdString();
        }
    }
    // A right click is no click.
    recorder.opened.clear();
    QTest::mouseClick(form.copyrighttext, Qt::RightButton);
    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_TRUE(WindowState::Of(form) == before);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

TEST(OutsideLinksTest, AnAddressTheDesktopCannotOpenChangesNothing) {
    // No handler and no browser on the offscreen platform.
    FormFixture fixture;
    TForm1& form = fixture.Form();
    const WindowState before = WindowState::Of(form);
    form.copyrighttextClick(form.copyrighttext);
    OpenUrl("http://127.0.0.1:9/");
    EXPECT_TRUE(fixture.Messages().empty());
    EXPECT_TRUE(WindowState::Of(form) == before);
}

TEST(MouseProcTest, SwallowsOnlyRightPressAndReleaseOnABrowserDocument) {
    QQuickWidget document; // the class of the web engine's document widget
    QWidget plain;
    QListView list;
    QQuickwidget otherCase;
    struct Case {
        MouseInput mouse;
        QObject* target;
        bool swallowed;
    };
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

TEST(MouseProcTest, TheWindowInstallsTheBlockForItsLifetime) {
    DocumentWidget document;
    auto rightPress = [&] {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(&document, &press);
    };
    {
        FormFixture fixture;
        ASSERT_NE(MouseHook, nullptr);
        rightPress();
        EXPECT_EQ(document.presses, 0);
    }
    EXPECT_EQ(MouseHook, nullptr);
    rightPress(); // nothing left installed: it reaches the widget
    EXPECT_EQ(document.presses, 1);

    FormFixture withoutList(/*withList=*/false);
    rightPress();
    EXPECT_EQ(document.presses, 2);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no application object.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}

#include "WindowChromeTest.moc"
