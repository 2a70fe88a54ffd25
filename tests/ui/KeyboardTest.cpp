// The window from the keyboard and through its accessible interfaces
// (docs/keyboard.md): Tab's round, Space and Enter on each action, "Move"
// with the arrow keys, Escape, the focus indication, and the input block of
// an update, which keys and the accessible "press" obey as clicks do.

#include "FormFixture.h"

#include "core/ListUpdate.h"
#include "ui/KeepControl.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using tunelark::test::PlainList;

QString NameOf(const QWidget* widget) {
    return widget != nullptr ? widget->objectName() : QStringLiteral("(none)");
}

QStringList Names(const std::vector<QWidget*>& widgets) {
    QStringList names;
    for (const QWidget* w : widgets)
        names.append(NameOf(w));
    return names;
}

// A listening socket on loopback that never accepts: an update asking it
// for the list waits until it is cancelled.
class SilentServer {
  public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0)
            close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/progs/Tunelark.txt";
    }
    bool Listening() const { return port_ != 0; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class Keyboard : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        WriteList(PlainList("Version 7",
                            {{"First FM", "http://127.0.0.1:9/first", "http://127.0.0.1:9/"},
                             {"Second FM", "http://127.0.0.1:9/second", "http://127.0.0.1:9/"}},
                            {"<b>ad</b>"}));
        ASSERT_NO_FATAL_FAILURE(ShowForm());
    }

    // Builds the window with the fixture's places, shows and activates it.
    void ShowForm() {
        MakeForm();
        ASSERT_TRUE(messages.empty());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    static QWidget* Focused() { return QApplication::focusWidget(); }

    void Key(Qt::Key key, Qt::KeyboardModifiers shift = Qt::NoModifier) {
        QWidget* to = Focused();
        ASSERT_NE(to, nullptr);
        QTest::keyClick(to, key, shift);
    }

    // The widgets Tab (or Shift+Tab) visits from the focused one until it
    // comes back, the focused one first.
    std::vector<QWidget*> Round(bool forward) {
        std::vector<QWidget*> visited{Focused()};
        for (int step = 0; step < 30; ++step) {
            QTest::keyClick(Focused(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            if (Focused() == visited.front())
                break;
            visited.push_back(Focused());
        }
        return visited;
    }

    void FocusByTab(QWidget* target) {
        for (int step = 0; step < 30 && Focused() != target; ++step)
            QTest::keyClick(Focused(), Qt::Key_Tab);
        ASSERT_EQ(Focused(), target) << NameOf(target).toStdString();
    }

    // The signal a click on the control reports: the labels' and the
    // picture's Click, which the window's click handlers are bound to.
    static std::unique_ptr<QSignalSpy> ClickSpy(QWidget* control) {
        if (auto* label = qobject_cast<TLabel*>(control))
            return std::make_unique<QSignalSpy>(label, &TLabel::Click);
        return std::make_unique<QSignalSpy>(qobject_cast<TImage*>(control), &TImage::Click);
    }
};

TEST_F(Keyboard, FocusStartsOnTheListAndTabGoesRoundInScreenOrder) {
    EXPECT_EQ(Focused(), form->SenderNamen) << NameOf(Focused()).toStdString();
    // At the start-up height "Reload" and the page view lie below the edge;
    // of "Yes"/"No" only the checked one is in the round.
    const QStringList startup = {"SenderNamen",  "ShowWebPageNo", "PayPalDonate",
                                 "UpdateButton", "StopButton",    "AddStationButton",
                                 "MoveButton",   "TrayButton",    "ExitButton"};
    EXPECT_EQ(Names(Round(true)), startup);
    QStringList backwards = startup.mid(1);
    std::reverse(backwards.begin(), backwards.end());
    backwards.prepend(QStringLiteral("SenderNamen"));
    EXPECT_EQ(Names(Round(false)), backwards);

    // "Yes" by the keyboard: the window grows, "Reload" joins the round.
    FocusByTab(form->ShowWebPageNo);
    Key(Qt::Key_Left);
    ASSERT_TRUE(form->ShowWebPageYes->isChecked());
    EXPECT_EQ(form->height(), TForm1::FullHeight);
    form->SenderNamen->setFocus(Qt::TabFocusReason);
    const QStringList full = Names(Round(true));
    const QStringList expectedFull = {
        "SenderNamen", "ShowWebPageYes",   "PayPalDonate", "ReloadButton", "UpdateButton",
        "StopButton",  "AddStationButton", "MoveButton",   "TrayButton",   "ExitButton"};
    // The page view takes its place after "Reload" once it holds a page.
    QStringList withoutPage = full;
    withoutPage.removeAll(QStringLiteral("testbrowser"));
    EXPECT_EQ(withoutPage, expectedFull) << full.join(' ').toStdString();

    // And back: "No" shrinks the window, "Reload" leaves the round.
    FocusByTab(form->ShowWebPageYes);
    Key(Qt::Key_Right);
    ASSERT_TRUE(form->ShowWebPageNo->isChecked());
    EXPECT_EQ(form->height(), TForm1::StartupHeight);
    form->SenderNamen->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(Names(Round(true)), startup);
}

TEST_F(Keyboard, EachActionsKeysReportItsClickOnceAndTheMouseStillDoesToo) {
    form->SetOuterHeight(TForm1::FullHeight);
    // Handlers that would leave the window (a browser, the tray, the end)
    // are kept off: the keys must report the same click the mouse reports,
    // which the window's click handlers are bound to. ("Move" reports it
    // too; its handler is bound to the press of the mouse, which no key
    // makes, and no handler of the window takes its click.)
    for (QWidget* action : form->Actions()) {
        SCOPED_TRACE(NameOf(action).toStdString());
        auto clicks = ClickSpy(action);
        FocusByTab(action);
        ASSERT_TRUE(action->hasFocus());
        QObject::disconnect(action, nullptr, form.get(), nullptr);
        int expected = 0;
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            Key(key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            ++expected;
            EXPECT_EQ(clicks->count(), expected) << "key " << key;
        }
        // A held key presses once.
        QTest::keyPress(action, Qt::Key_Space);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                         true);
        QApplication::sendEvent(action, &repeat);
        QTest::keyRelease(action, Qt::Key_Space);
        ++expected;
        EXPECT_EQ(clicks->count(), expected);
        // Ctrl+Space is no press.
        Key(Qt::Key_Space, Qt::ControlModifier);
        EXPECT_EQ(clicks->count(), expected);
        QTest::mouseClick(action, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_EQ(clicks->count(), expected + 1);
    }
}

TEST_F(Keyboard, KeysRunTheClickHandlers) {
    // "Stop" loads the empty player page.
    EXPECT_TRUE(form->WebBrowser1->Source().isEmpty());
    FocusByTab(form->StopButton);
    Key(Qt::Key_Space);
    EXPECT_EQ(form->WebBrowser1->Source(), QStringLiteral("blank"));

    // "Update" asks for the list; here nobody answers (the fixture's
    // address).
    FocusByTab(form->UpdateButton);
    Key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 20000));
    EXPECT_EQ(messages.front().text.toStdString(), std::string(tunelark::CantConnectMessage));

    // Enter on the list plays the selected station, as a double click does.
    form->SenderNamen->SetItemIndex(1);
    form->SenderNamen->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Return);
    EXPECT_EQ(form->LastPlayedStation, 1);

    // "Tray": hidden, or minimised where there is no tray to come back from.
    FocusByTab(form->TrayButton);
    Key(Qt::Key_Space);
    EXPECT_TRUE(form->isHidden() || form->isMinimized());
    form->ShowOnTop();

    // "x" closes the window.
    QSignalSpy closed(form.get(), &TForm1::Closed);
    FocusByTab(form->ExitButton);
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(closed.count(), 1);
}

// Ctrl+S asks the player to keep what plays on the station last played,
// wherever the focus is; the command line's "keep" action is the same.
TEST_F(Keyboard, CtrlSKeepsWhatPlaysOnTheLastPlayedStation) {
    std::vector<std::pair<tunelark::KeepAnswer, QString>> presses;
    QObject::connect(form->SongKeep, &KeepControl::Pressed,
                     [&](tunelark::KeepAnswer answer, const QString& station) {
                         presses.emplace_back(answer, station);
                     });
    Key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].first, tunelark::KeepAnswer::NothingPlaying);
    EXPECT_TRUE(presses[0].second.isEmpty());

    // A station that never answers: nothing plays, but the press names it.
    form->SenderNamen->SetItemIndex(1);
    form->SenderNamen->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Return);
    FocusByTab(form->MoveButton);
    Key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[1].first, tunelark::KeepAnswer::NothingPlaying);
    EXPECT_EQ(presses[1].second, QStringLiteral("Second FM"));
    // S alone is no shortcut.
    Key(Qt::Key_S);
    EXPECT_EQ(presses.size(), 2u);

    EXPECT_EQ(form->SongKeep->RunAction(QStringLiteral("keep")),
              QStringLiteral("No station is playing."));
    EXPECT_EQ(presses.size(), 3u);
    EXPECT_TRUE(form->SongKeep->RunAction(QStringLiteral("bogus")).has_value());
    EXPECT_EQ(presses.size(), 3u);
}

TEST_F(Keyboard, ArrowKeysMoveTheWindowWhileMoveHasTheFocus) {
    const QPoint start = form->pos();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers shift;
        QPoint by;
    };
    const Case cases[] = {
        {Qt::Key_Left, Qt::NoModifier, {-10, 0}},     {Qt::Key_Right, Qt::NoModifier, {10, 0}},
        {Qt::Key_Up, Qt::NoModifier, {0, -10}},       {Qt::Key_Down, Qt::NoModifier, {0, 10}},
        {Qt::Key_Left, Qt::ControlModifier, {-1, 0}}, {Qt::Key_Down, Qt::ControlModifier, {0, 1}},
        {Qt::Key_Space, Qt::NoModifier, {0, 0}},      {Qt::Key_Return, Qt::NoModifier, {0, 0}},
        {Qt::Key_A, Qt::NoModifier, {0, 0}},
    };
    FocusByTab(form->MoveButton);
    QPoint expected = start;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Key(c.key, c.shift);
        expected += c.by;
        EXPECT_EQ(form->pos(), expected);
        EXPECT_EQ(Focused(), form->MoveButton);
    }
    // Elsewhere the arrows do what they did: on "Stop" nothing at all.
    FocusByTab(form->StopButton);
    Key(Qt::Key_Left);
    EXPECT_EQ(form->pos(), expected);
}

TEST_F(Keyboard, EscapeOnAnyControlChangesNothing) {
    QSignalSpy closed(form.get(), &TForm1::Closed);
    const QPoint at = form->pos();
    std::vector<QWidget*> stops = {form->SenderNamen, form->ShowWebPageNo};
    for (QWidget* action : form->Actions()) {
        if (action->focusPolicy() != Qt::NoFocus)
            stops.push_back(action);
    }
    for (QWidget* control : stops) {
        SCOPED_TRACE(NameOf(control).toStdString());
        FocusByTab(control);
        auto clicks = qobject_cast<TLabel*>(control) || qobject_cast<TImage*>(control)
                          ? ClickSpy(control)
                          : nullptr;
        Key(Qt::Key_Escape);
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->isMinimized());
        EXPECT_EQ(form->pos(), at);
        EXPECT_EQ(form->height(), TForm1::StartupHeight);
        EXPECT_EQ(Focused(), control);
        EXPECT_EQ(closed.count(), 0);
        EXPECT_TRUE(form->WebBrowser1->Source().isEmpty());
        if (clicks) {
            EXPECT_EQ(clicks->count(), 0);
        }
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(Keyboard, FocusIsShownOnlyAfterTheKeyboardMovedItAndTheMouseHidesIt) {
    // A click never takes the focus to an action.
    QObject::disconnect(form->ReloadButton, nullptr, form.get(), nullptr);
    QObject::disconnect(form->StopButton, nullptr, form.get(), nullptr);
    QTest::mouseClick(form->StopButton, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(Focused(), form->SenderNamen);
    EXPECT_FALSE(form->StopButton->ShowsFocus());
    const QImage atRest = form->grab().toImage();

    FocusByTab(form->StopButton);
    EXPECT_TRUE(form->StopButton->ShowsFocus());
    const QImage focused = form->grab().toImage();
    // The indication is drawn round "Stop" and nowhere in the header else.
    const QRect stop =
        form->StopButton->geometry().translated(TForm1::BorderWidth, TForm1::BorderWidth);
    EXPECT_NE(focused.copy(stop), atRest.copy(stop));
    const QRect header(0, 0, form->width(), 64);
    QImage headerFocused = focused.copy(header);
    QImage headerAtRest = atRest.copy(header);
    int differing = 0;
    for (int y = 0; y < header.height(); ++y) {
        for (int x = 0; x < header.width(); ++x) {
            if (headerFocused.pixel(x, y) != headerAtRest.pixel(x, y)) {
                ++differing;
                EXPECT_TRUE(stop.contains(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(differing, 0);

    // Any mouse press in the window hides it; the focus stays.
    QTest::mousePress(form->Label7, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(form->Label7, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(Focused(), form->StopButton);
    EXPECT_FALSE(form->StopButton->ShowsFocus());
    EXPECT_EQ(form->grab().toImage().copy(header), headerAtRest);

    // The next Tab shows it again, on the next action.
    Key(Qt::Key_Tab);
    EXPECT_TRUE(form->AddStationButton->ShowsFocus());
    // A press between the controls (on the window) hides it too.
    QTest::mousePress(form.get(), Qt::LeftButton, {}, QPoint(0, 0));
    QTest::mouseRelease(form.get(), Qt::LeftButton, {}, QPoint(0, 0));
    EXPECT_FALSE(form->AddStationButton->ShowsFocus());
    // Focus taken by the mouse elsewhere ends it as well.
    Key(Qt::Key_Tab);
    EXPECT_TRUE(form->MoveButton->ShowsFocus());
    QTest::mouseClick(form->SenderNamen->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Focused(), form->SenderNamen);
    EXPECT_FALSE(form->MoveButton->ShowsFocus());
}

TEST_F(Keyboard, EachActionIsAnAccessiblePushButtonNamedByItsText) {
    form->SetOuterHeight(TForm1::FullHeight); // "Reload" on screen, so focusable
    struct Case {
        QWidget* control;
        QString name;
    };
    const std::vector<Case> cases = {
        {form->UpdateButton, "Update"},
        {form->StopButton, "Stop"},
        {form->AddStationButton, "Add New Station"},
        {form->MoveButton, "Move"},
        {form->TrayButton, "Tray"},
        {form->ExitButton, "x"},
        {form->PayPalDonate, TForm1::DonateName()},
        {form->ReloadButton, "Reload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(c.control);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->text(QAccessible::Name), c.name);
        QAccessibleActionInterface* actions = button->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_FALSE(actions->actionNames().isEmpty());
        EXPECT_EQ(actions->actionNames().front(), QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(button->state().focusable);
    }
    // Labels that are no action stay labels.
    QAccessibleInterface* notice = QAccessible::queryAccessibleInterface(form->Label7);
    ASSERT_NE(notice, nullptr);
    EXPECT_NE(notice->role(), QAccessible::Button);
    // The progress bar is named; the list keeps its items.
    QAccessibleInterface* progress = QAccessible::queryAccessibleInterface(form->ProgressBar1);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->role(), QAccessible::ProgressBar);
    EXPECT_EQ(progress->text(QAccessible::Name), TForm1::ProgressName());
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form->SenderNamen);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), QStringLiteral("Second FM"));
}

TEST_F(Keyboard, AccessiblePressDoesWhatTheClickDoes) {
    const auto press = [](QWidget* control) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(button, nullptr);
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    press(form->StopButton);
    EXPECT_EQ(form->WebBrowser1->Source(), QStringLiteral("blank"));
    EXPECT_EQ(Focused(), form->StopButton);

    // "Move": the press gives it the focus, for the arrow keys.
    const QPoint start = form->pos();
    press(form->MoveButton);
    EXPECT_EQ(form->pos(), start);
    EXPECT_EQ(Focused(), form->MoveButton);
    Key(Qt::Key_Right);
    EXPECT_EQ(form->pos(), start + QPoint(10, 0));

    press(form->TrayButton);
    EXPECT_TRUE(form->isHidden() || form->isMinimized());
    form->ShowOnTop();

    QSignalSpy closed(form.get(), &TForm1::Closed);
    press(form->ExitButton);
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(Keyboard, DuringAnUpdateKeysAndPressesReachOnlyX) {
    SilentServer server;
    ASSERT_TRUE(server.Listening());
    places.updateAddress = server.Url();
    ASSERT_NO_FATAL_FAILURE(ShowForm());
    FocusByTab(form->UpdateButton);
    Key(Qt::Key_Space);
    // Busy: a second press of "Update" starts nothing, and the busy cursor
    // shows.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);

    // Keys on what a click may not reach do nothing...
    Key(Qt::Key_Tab);
    ASSERT_EQ(Focused(), form->StopButton) << "Tab moves the focus during an update";
    Key(Qt::Key_Space);
    EXPECT_TRUE(form->WebBrowser1->Source().isEmpty());
    QAccessible::queryAccessibleInterface(form->StopButton)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(form->WebBrowser1->Source().isEmpty());
    FocusByTab(form->TrayButton);
    Key(Qt::Key_Space);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
    const QPoint at = form->pos();
    FocusByTab(form->MoveButton);
    Key(Qt::Key_Left);
    EXPECT_EQ(form->pos(), at);

    // ...and "x" works, as its click does: the update ends, nothing shown.
    QSignalSpy closed(form.get(), &TForm1::Closed);
    FocusByTab(form->ExitButton);
    Key(Qt::Key_Space);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }, 10000));
    EXPECT_TRUE(messages.empty());
}

} // namespace
