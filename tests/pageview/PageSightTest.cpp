// A station page the listener cannot see is hidden to the browser engine:
// the page's own view of its visibility (document.visibilityState), its
// animation frames and its timers, under "No" (the page view below the
// window's edge), in the tray, minimised and after "Yes". Everything else
// the page view does goes on: the page loads and completes out of sight, the
// ad text goes in, the progress shows.
//
// The tests run in processes of their own on an X display with a window
// manager (openbox, which minimises) and on the test services' Wayland
// compositor (sway, which has no minimise, as X11 without a window manager).
#include "FormFixture.h"
#include "PageServer.h"

#include "XSession.h"
#include "platform/pageview/host/PageHost.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int Patience = 15000; // ms

// Set in the process that runs these tests on a desktop whose window
// manager minimises windows (they leave the screen).
constexpr char MinimisesVariable[] = "TUNELARK_SIGHT_DESKTOP_MINIMISES";

// Counts its animation frames and its 20 Hz timer's ticks (with the times of
// the recent ones), and notes every visibility it was told of and since
// when it is hidden.
const QByteArray ProbePage =
    "<!DOCTYPE html><html><head><title>Probe</title></head><body>"
    "<p id=\"own\">A station page that counts.</p><script>"
    "var frames = 0, ticks = 0, tickTimes = [], seen = [document.visibilityState];"
    "var hiddenSince = document.hidden ? performance.now() : null;"
    "requestAnimationFrame(function frame() { frames++; requestAnimationFrame(frame); });"
    "setInterval(function () { ticks++; tickTimes.push(performance.now());"
    " if (tickTimes.length > 50) tickTimes.shift(); }, 50);"
    "document.addEventListener('visibilitychange', function () {"
    " seen.push(document.visibilityState);"
    " hiddenSince = document.hidden ? performance.now() : null; });"
    "function recent() { var now = performance.now(); return ["
    " hiddenSince === null ? 0 : now - hiddenSince,"
    " tickTimes.filter(function (t) { return t > now - 2000; }).length]; }"
    "</script></body></html>";

// What the page tells of itself at one moment.
struct PageView {
    QString visibility;
    int frames = -1;
    int ticks = -1;
    double hiddenMs = 0; // how long it has been hidden
    int ticksIn2s = -1;  // ticks in the last two seconds
};

class PageSight : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        server.Add("/probe.html", {ProbePage});
        server.Add("/slow.html", {ProbePage, "text/html", 200, 1500});
        WriteList(PlainList("Test list", {},
                            {{"Probe FM", "", server.Url("/probe.html").toString().toStdString()},
                             {"Slow FM", "", server.Url("/slow.html").toString().toStdString()}}));
        MakeForm();
        ASSERT_TRUE(messages.empty());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QObject::connect(form->testbrowser, &tunelark::platform::PageHost::DocumentComplete,
                         [this](bool top) { completions += top ? 1 : 0; });
    }

    // The double click's work on a station: its page loads.
    void Play(int row) {
        form->SenderNamen->SetItemIndex(row);
        form->SenderNamenDblClick(form->SenderNamen);
    }

    void WaitForCompletion() {
        const int before = completions;
        ASSERT_TRUE(QTest::qWaitFor([&] { return completions > before; }, Patience));
    }

    QVariant Eval(const QString& script) {
        std::optional<QVariant> result;
        form->testbrowser->RunPageScript(script, [&result](const QVariant& v) { result = v; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, Patience))
            << qPrintable(script);
        return result.value_or(QVariant());
    }

    PageView Look() {
        const QVariantList state =
            Eval("[document.visibilityState, frames, ticks].concat(recent())").toList();
        if (state.size() != 5) {
            return {};
        }
        return {state[0].toString(), state[1].toInt(), state[2].toInt(), state[3].toDouble(),
                state[4].toInt()};
    }

    // The page is hidden to the engine: it says so, and while its timer
    // ticks on (at most once a second, as in a background tab) it gets no
    // animation frame.
    void ExpectHidden(const char* where) {
        SCOPED_TRACE(where);
        PageView view;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                view = Look();
                return view.visibility == QLatin1String("hidden");
            },
            Patience))
            << "the page says it is " << qPrintable(view.visibility);
        // Its timer slows down to about once a second, as in a background
        // tab: at 20 Hz it would tick 40 times in two seconds. The engine
        // may let a page that has just loaded run at full rate for a moment,
        // and runs a due tick when it wakes for these questions; so this
        // waits, within a bound, for two hidden seconds with a few ticks.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                view = Look();
                return view.hiddenMs >= 2000 && view.ticksIn2s <= 6;
            },
            Patience))
            << "the timer ran on at full rate: " << view.ticksIn2s
            << " ticks in its last two seconds, hidden for " << view.hiddenMs << " ms";
        const PageView first = Look();
        PageView later;
        // A later event, not a fixed wait: the timer's next tick.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                later = Look();
                return later.ticks > first.ticks;
            },
            Patience))
            << "the page's timer stopped: " << later.ticks << " ticks";
        EXPECT_EQ(later.frames, first.frames) << "animation frames while hidden";
        EXPECT_EQ(later.visibility, QLatin1String("hidden"));
    }

    // The page is visible to the engine and drawn: its animation frames come.
    void ExpectDrawn(const char* where) {
        SCOPED_TRACE(where);
        PageView first;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                first = Look();
                return first.visibility == QLatin1String("visible");
            },
            Patience))
            << "the page says it is " << qPrintable(first.visibility);
        PageView later;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                later = Look();
                return later.frames >= first.frames + 3;
            },
            Patience))
            << "no animation frames: " << first.frames << " then " << later.frames;
        EXPECT_EQ(later.visibility, QLatin1String("visible"));
    }

    void ShowPage() {
        form->ShowWebPageYes->click();
        ASSERT_EQ(form->height(), TForm1::FullHeight);
    }
    void HidePage() {
        form->ShowWebPageNo->click();
        ASSERT_EQ(form->height(), TForm1::StartupHeight);
    }

    PageServer server;
    int completions = 0;
};

// The tests run in processes of their own on a desktop (below), where only
// they draw: registered only there.
constexpr char DesktopRunVariable[] = "TUNELARK_SIGHT_DESKTOP_RUN";

class UnderNoThePageLoadsCompletesAndTakesTheAdTextOutOfSight : public PageSight {
    void TestBody() override;
};
class YesAndNoShowAndHideAPageThatLoadsAsTheyAreClicked : public PageSight {
    void TestBody() override;
};
class InTheTrayThePageIsHiddenAndComesBackAsItWasLeft : public PageSight {
    void TestBody() override;
};
class MinimisedThePageIsHiddenWhileTheWindowIsOffTheScreen : public PageSight {
    void TestBody() override;
};

template <class Test> void Register(const char* name) {
    testing::RegisterTest("PageSight", name, nullptr, nullptr, __FILE__, __LINE__,
                          []() -> PageSight* { return new Test; });
}

const bool desktopTestsRegistered = [] {
    if (qEnvironmentVariableIsEmpty(DesktopRunVariable)) {
        return false;
    }
    Register<UnderNoThePageLoadsCompletesAndTakesTheAdTextOutOfSight>(
        "UnderNoThePageLoadsCompletesAndTakesTheAdTextOutOfSight");
    Register<YesAndNoShowAndHideAPageThatLoadsAsTheyAreClicked>(
        "YesAndNoShowAndHideAPageThatLoadsAsTheyAreClicked");
    Register<InTheTrayThePageIsHiddenAndComesBackAsItWasLeft>(
        "InTheTrayThePageIsHiddenAndComesBackAsItWasLeft");
    Register<MinimisedThePageIsHiddenWhileTheWindowIsOffTheScreen>(
        "MinimisedThePageIsHiddenWhileTheWindowIsOffTheScreen");
    return true;
}();

void UnderNoThePageLoadsCompletesAndTakesTheAdTextOutOfSight::TestBody() {
    ASSERT_EQ(form->height(), TForm1::StartupHeight);
    form->showads.SetText("<div class=\"tl-ad\">Listen to more</div>\r\n");
    Play(0);
    WaitForCompletion();
    EXPECT_EQ(form->percent->text(), QStringLiteral("100  %"));
    ASSERT_NO_FATAL_FAILURE(ExpectHidden("under No"));
    EXPECT_EQ(Eval("document.querySelectorAll('div.tl-ad').length").toInt(), 1);
    // It never was visible: it loaded hidden.
    EXPECT_EQ(Eval("seen.join()").toString(), QStringLiteral("hidden"));

    // "Yes" shows it as it then is: the same document, drawn from now on.
    ShowPage();
    ASSERT_NO_FATAL_FAILURE(ExpectDrawn("after Yes"));
    EXPECT_EQ(Eval("document.querySelectorAll('div.tl-ad').length").toInt(), 1);
    EXPECT_EQ(Eval("seen.join()").toString(), QStringLiteral("hidden,visible"));
    EXPECT_TRUE(messages.empty());
}

void YesAndNoShowAndHideAPageThatLoadsAsTheyAreClicked::TestBody() {
    ShowPage();
    Play(1); // slow: the server answers after 1.5 s
    HidePage();
    WaitForCompletion();
    EXPECT_EQ(form->percent->text(), QStringLiteral("100  %"));
    ASSERT_NO_FATAL_FAILURE(ExpectHidden("loaded under No"));
    ShowPage();
    ASSERT_NO_FATAL_FAILURE(ExpectDrawn("Yes"));
    // The page's input still goes to the engine's own widget, where the
    // right-click block looks for it.
    QWidget* document = form->testbrowser->DocumentWidget();
    ASSERT_NE(document, nullptr);
    HidePage();
    ASSERT_NO_FATAL_FAILURE(ExpectHidden("No"));
    ShowPage();
    ASSERT_NO_FATAL_FAILURE(ExpectDrawn("Yes again"));
    EXPECT_EQ(form->testbrowser->DocumentWidget(), document);
}

void InTheTrayThePageIsHiddenAndComesBackAsItWasLeft::TestBody() {
    ShowPage();
    Play(0);
    WaitForCompletion();
    ASSERT_NO_FATAL_FAILURE(ExpectDrawn("shown"));

    form->hide(); // "Tray" where a tray host shows the icon
    ASSERT_NO_FATAL_FAILURE(ExpectHidden("in the tray"));
    form->ShowOnTop(); // the tray icon's click
    ASSERT_NO_FATAL_FAILURE(ExpectDrawn("back from the tray"));

    // Hidden under "No", back from the tray still under "No": still hidden.
    HidePage();
    form->hide();
    ASSERT_NO_FATAL_FAILURE(ExpectHidden("in the tray under No"));
    form->ShowOnTop();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_NO_FATAL_FAILURE(ExpectHidden("back from the tray under No"));
    EXPECT_TRUE(messages.empty());
}

void MinimisedThePageIsHiddenWhileTheWindowIsOffTheScreen::TestBody() {
    ShowPage();
    Play(0);
    WaitForCompletion();
    ASSERT_NO_FATAL_FAILURE(ExpectDrawn("shown"));

    form->showMinimized(); // "Tray" without a tray host
    if (qEnvironmentVariableIsSet(MinimisesVariable)) {
        ASSERT_NO_FATAL_FAILURE(ExpectHidden("minimised"));
    } else {
        // Without a window manager (X11) and on sway, a minimised window
        // stays on the screen: so does its page.
        ASSERT_NO_FATAL_FAILURE(ExpectDrawn("minimised where nothing minimises"));
    }
    form->ShowOnTop(); // the media controls' Raise
    ASSERT_NO_FATAL_FAILURE(ExpectDrawn("restored"));
    EXPECT_TRUE(messages.empty());
}

// Runs the tests above in a process of its own on a desktop.
void RunOnDesktop(QProcessEnvironment env) {
    env.insert(QString::fromLatin1(DesktopRunVariable), QStringLiteral("1"));
    // Nothing on that desktop may start a session bus of its own.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PageSight.*"});
    ASSERT_TRUE(child.waitForFinished(400000)) << "the run on the desktop did not end";
    const QString output = QString::fromLocal8Bit(child.readAll());
    std::printf("%s", qPrintable(output));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 4 tests")));
    EXPECT_FALSE(output.contains(QLatin1String("[  SKIPPED ]")));
}

// A private X display with a window manager that minimises: openbox, started
// by the child process (a global test environment) once its application runs.
constexpr char WindowManagerVariable[] = "TUNELARK_SIGHT_WINDOW_MANAGER";

class WithWindowManager : public testing::Environment {
  public:
    void SetUp() override {
        // openbox keeps its log under HOME, which the tests' own must not
        // get: it has a home of its own.
        ASSERT_TRUE(home_.isValid());
        const QByteArray testHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home_.path()));
        manager_ = std::make_unique<chrometest::WindowManager>();
        qputenv("HOME", testHome);
        ASSERT_TRUE(manager_->Started()) << "openbox did not start";
    }
    void TearDown() override { manager_.reset(); }

  private:
    QTemporaryDir home_;
    std::unique_ptr<chrometest::WindowManager> manager_;
};

const bool windowManagerWanted = [] {
    if (qEnvironmentVariableIsEmpty(WindowManagerVariable)) {
        return false;
    }
    testing::AddGlobalTestEnvironment(new WithWindowManager);
    return true;
}();

TEST(PageSightOnDesktop, X11WithAWindowManager) {
    chrometest::Child server;
    const QString display = chrometest::StartXvfb(server, QStringLiteral("1280x1024x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QString::fromLatin1(WindowManagerVariable), QStringLiteral("1"));
    env.insert(QString::fromLatin1(MinimisesVariable), QStringLiteral("1"));
    RunOnDesktop(env);
}

TEST(PageSightOnDesktop, NativeWayland) {
    const QByteArray display = qgetenv("TUNELARK_TEST_WAYLAND_DISPLAY");
    if (display.isEmpty()) {
        GTEST_SKIP() << "no Wayland compositor in this run (TUNELARK_TEST_WAYLAND_DISPLAY unset)";
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("TUNELARK_TEST_WAYLAND_DISPLAY"));
    RunOnDesktop(env);
}

} // namespace
