// The window's station page view: the page step of the double click, "Yes",
// "No", "Reload", the progress display and the ad insertion, on the real
// browser engine against station pages served on loopback.
#include "FormFixture.h"
#include "PageServer.h"

#include "XSession.h"
#include "platform/pageview/host/PageHost.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace {

using tunelark::test::PlainList;

constexpr int Patience = 15000; // ms

// The ad lines of the window in these tests: two lines, CR LF ended.
const std::string AdText = "<div class=\"tl-ad\" id=\"ad\">Listen to more</div>\r\n"
                           "<b class=\"tl-ad\">on Tunelark</b>\r\n";
// The same as the page's HTML parser leaves it.
const QString AdParsed = "<div class=\"tl-ad\" id=\"ad\">Listen to more</div>\n"
                         "<b class=\"tl-ad\">on Tunelark</b>\n";

QByteArray StationPage(const QByteArray& name) {
    return "<!DOCTYPE html><html><head><title>" + name +
           "</title></head><body style=\"font-family:sans-serif;background:#fffbe8\">"
           "<h3>" +
           name + "</h3><p id=\"own\">Now on air: the station's own page.</p></body></html>";
}

enum Station { Cafe, Frames, Slow, Frameset, Other, Dialogs, Leave, OtherSite, Colour };

// A station page in one flat colour over the whole view: the window's ad
// text is in it too, hidden by the page's own style.
const QByteArray ColourPage =
    "<!DOCTYPE html><html><head><title>Colour</title><style>html, body { margin: 0; height: "
    "100%; background: #1e8c6e; overflow: hidden } .tl-ad { display: none }</style></head>"
    "<body></body></html>";
const QColor ColourPageBackground(0x1e, 0x8c, 0x6e);

// Asks without end, in a loop that never gives the page back to the engine.
const QByteArray DialogLoopPage =
    "<html><body><p>asking</p><script>setTimeout(() => { for (;;) { alert('x'); "
    "confirm('leave?'); prompt('name', 'x'); } }, 300)</script></body></html>";
// Asks the engine to confirm any navigation away.
const QByteArray LeavePage =
    "<html><body><p>stay</p><script>addEventListener('beforeunload', e => { "
    "e.preventDefault(); e.returnValue = 'stay'; })</script></body></html>";

// Counts the page view's log lines about dialogs it answered unseen (a few
// a second at most, with a count of the rest).
class DialogLog {
  public:
    DialogLog() {
        counting_ = this;
        previous_ = qInstallMessageHandler(&DialogLog::Handle);
    }
    ~DialogLog() {
        qInstallMessageHandler(previous_);
        counting_ = nullptr;
    }
    DialogLog(const DialogLog&) = delete;
    DialogLog& operator=(const DialogLog&) = delete;

    int lines = 0;
    int leaveConfirmations = 0;

  private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (counting_ != nullptr && context.category != nullptr &&
            QByteArray(context.category) == "tunelark.pageview" &&
            text.startsWith(QLatin1String("page dialog not shown"))) {
            ++counting_->lines;
            counting_->leaveConfirmations += text.contains(QLatin1String("leave confirmation"));
            return;
        }
        previous_(type, context, text);
    }

    static inline DialogLog* counting_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

// Closes any modal window that comes up, and counts it: a page dialog would
// otherwise hold the test in its own event loop.
class ModalWatch {
  public:
    ModalWatch() {
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++seen;
                modal->close();
            }
        });
        timer_.start();
    }
    int seen = 0;

  private:
    QTimer timer_;
};

// What the display server shows on its screen: the root window on X11; on
// Wayland, where no client may read the screen, the compositor's own
// screenshot (grim). A null image where neither is at hand.
QImage ScreenShot() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    }
    if (platform.startsWith(QLatin1String("wayland"))) {
        QProcess grim;
        grim.start(QStringLiteral("grim"),
                   {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
        if (!grim.waitForFinished(Patience) || grim.exitStatus() != QProcess::NormalExit ||
            grim.exitCode() != 0) {
            return {};
        }
        return QImage::fromData(grim.readAllStandardOutput(), "PPM");
    }
    return {};
}

bool CanShootScreen() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") ||
           (platform.startsWith(QLatin1String("wayland")) &&
            !QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty());
}

// Where one colour is on an image: the smallest rectangle around its pixels,
// and how many of them there are.
struct ColourArea {
    QRect box;
    qint64 pixels = 0;

    bool Fills(QSize size) const {
        return box.size() == size && pixels == qint64(size.width()) * size.height();
    }
    std::string Describe() const {
        return QStringLiteral("%1 pixels in %2x%3 at %4,%5")
            .arg(pixels)
            .arg(box.width())
            .arg(box.height())
            .arg(box.x())
            .arg(box.y())
            .toStdString();
    }
};

ColourArea FindColour(const QImage& image, const QColor& colour) {
    ColourArea area;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb wanted = colour.rgb() & RGB_MASK;
    int left = rgb.width(), top = rgb.height(), right = -1, bottom = -1;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if ((line[x] & RGB_MASK) == wanted) {
                ++area.pixels;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (area.pixels > 0) {
        area.box = QRect(QPoint(left, top), QPoint(right, bottom));
    }
    return area;
}

// Whether a line of pixels is anywhere on an image.
bool HoldsLine(const QImage& image, const QImage& line) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QImage wanted = line.convertToFormat(QImage::Format_RGB32);
    const int width = wanted.width();
    const auto* first = reinterpret_cast<const QRgb*>(wanted.constScanLine(0));
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x + width <= rgb.width(); ++x) {
            if (std::equal(first, first + width, row + x)) {
                return true;
            }
        }
    }
    return false;
}

class PageWindow : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        server.Add("/caf%C3%A9.html", {StationPage("Radio Caf\xC3\xA9")});
        // The page adds to its body when it has loaded, after its frames: an
        // insertion at a frame's completion would come before that.
        server.Add("/frames.html",
                   {"<html><body><p>top</p><iframe src=\"/inner1.html\"></iframe>"
                    "<iframe src=\"/inner2.html\"></iframe><script>addEventListener('load', () => "
                    "document.body.insertAdjacentHTML('beforeend', '<p id=late>late</p>'))"
                    "</script></body></html>"});
        server.Add("/inner1.html", {"<html><body><p>one</p></body></html>"});
        server.Add("/inner2.html", {"<html><body><p>two</p></body></html>", "text/html", 200, 300});
        server.Add("/slow.html", {StationPage("Slow FM"), "text/html", 200, 1500});
        server.Add("/frameset.html",
                   {"<html><frameset cols=\"50%,50%\"><frame src=\"/inner1.html\">"
                    "<frame src=\"/inner2.html\"></frameset></html>"});
        server.Add("/other.html", {StationPage("Other Radio")});
        server.Add("/dialogs.html", {DialogLoopPage});
        server.Add("/leave.html", {LeavePage});
        server.Add("/colour.html", {ColourPage});
        const auto page = [this](const char* path) {
            return server.Url(path).toString().toStdString();
        };
        // Station page addresses are Windows-1252 in the list: E9 is an e acute.
        WriteList(PlainList(
            "Test list",
            {{"Radio Caf\xE9", "",
              "http://127.0.0.1:" + std::to_string(server.Url("/").port()) + "/caf\xE9.html"},
             {"Frames", "", page("/frames.html")},
             {"Slow FM", "", page("/slow.html")},
             {"Frameset", "", page("/frameset.html")},
             {"Other Radio", "", page("/other.html")},
             {"Dialogs", "", page("/dialogs.html")},
             {"Leave", "", page("/leave.html")},
             {"Other Site", "", server.OtherSiteUrl("/other.html").toString().toStdString()},
             {"Colour", "", page("/colour.html")}},
            {}));
        MakeForm();
        ASSERT_TRUE(messages.empty());
        form->showads.SetText(AdText);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QObject::connect(form->testbrowser, &tunelark::platform::PageHost::DocumentComplete,
                         [this](bool top) { topCompletions += top ? 1 : 0; });
    }

    void DoubleClick(Station row) {
        TListBox* list = form->SenderNamen;
        list->SetItemIndex(row);
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    void Click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(5, 5)); }

    // Waits for the next top-level completion, and for the window's
    // insertion that it started (scripts run in order).
    void WaitForCompletion() {
        const int before = topCompletions;
        ASSERT_TRUE(QTest::qWaitFor([&] { return topCompletions > before; }, Patience));
        Eval("0");
    }

    QVariant Eval(const QString& script) {
        std::optional<QVariant> result;
        form->testbrowser->RunPageScript(script, [&result](const QVariant& v) { result = v; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, Patience));
        return result.value_or(QVariant());
    }

    int AdCount() { return Eval("document.querySelectorAll('div.tl-ad').length").toInt(); }

    PageServer server;
    int topCompletions = 0;
};

TEST_F(PageWindow, DoubleClickLoadsTheStationPageAndPutsTheAdTextOnceAtTheEndOfItsBody) {
    EXPECT_FALSE(form->testbrowser->Started());
    DoubleClick(Cafe);
    EXPECT_EQ(CurrentWebpage,
              "http://127.0.0.1:" + std::to_string(server.Url("/").port()) + "/caf\xE9.html");
    EXPECT_TRUE(AdsPending);
    WaitForCompletion();

    EXPECT_EQ(server.Requested().value(0), "/caf%C3%A9.html");
    EXPECT_FALSE(AdsPending);
    EXPECT_EQ(Eval("document.body.innerHTML").toString(),
              "<h3>Radio Café</h3><p id=\"own\">Now on air: the station's own page.</p>" +
                  AdParsed);
    // The page loaded with the view hidden.
    EXPECT_EQ(form->height(), TForm1::StartupHeight);
    EXPECT_EQ(form->ProgressBar1->value(), 100);
    EXPECT_EQ(form->percent->text(), "100  %");

    // A report with no maximum leaves the display alone.
    form->testbrowserProgressChange(form->testbrowser, 7, 0);
    EXPECT_EQ(form->percent->text(), "100  %");
    EXPECT_TRUE(messages.empty());
}

TEST_F(PageWindow, InnerFramesLeaveTheAdTextToTheTopLevelPage) {
    DoubleClick(Frames);
    WaitForCompletion();
    EXPECT_EQ(Eval("[document, frames[0].document, frames[1].document]"
                   ".map(d => d.querySelectorAll('div.tl-ad').length).join()")
                  .toString(),
              "1,0,0");
    EXPECT_TRUE(
        Eval("document.body.innerHTML").toString().endsWith("<p id=\"late\">late</p>" + AdParsed));
}

TEST_F(PageWindow, ReloadGetsTheAdTextOnlyWhenYesArmedIt) {
    Click(form->ShowWebPageYes);
    EXPECT_TRUE(AdsPending);
    EXPECT_EQ(form->height(), TForm1::FullHeight);
    DoubleClick(Cafe);
    WaitForCompletion();
    EXPECT_EQ(AdCount(), 1);

    Click(form->ReloadButton); // the flag went with the last completion
    WaitForCompletion();
    EXPECT_EQ(AdCount(), 0);

    Click(form->ShowWebPageYes); // already checked: runs nothing
    EXPECT_FALSE(AdsPending);
    Click(form->ReloadButton);
    WaitForCompletion();
    EXPECT_EQ(AdCount(), 0);

    Click(form->ShowWebPageNo);
    EXPECT_EQ(form->height(), TForm1::StartupHeight);
    EXPECT_FALSE(AdsPending);
    Click(form->ShowWebPageYes);
    EXPECT_TRUE(AdsPending);
    EXPECT_EQ(form->height(), TForm1::FullHeight);
    Click(form->ReloadButton);
    WaitForCompletion();
    EXPECT_EQ(AdCount(), 1);
    EXPECT_TRUE(Eval("document.body.innerHTML").toString().endsWith(AdParsed));
    EXPECT_TRUE(messages.empty());
}

TEST_F(PageWindow, YesBeforeAnyStationKeepsTheFlagForTheFirstPage) {
    Click(form->ShowWebPageYes);
    EXPECT_TRUE(AdsPending);
    EXPECT_EQ(form->height(), TForm1::FullHeight);
    EXPECT_TRUE(form->testbrowser->Started());
    // The empty view completes nothing that could take the flag: the view
    // asks for the first station's page after anything of its own start,
    // and when it does nothing has completed, the flag stands and nothing
    // else was asked for.
    struct {
        bool asked = false;
        int topCompletions = -1;
        bool adsPending = false;
        QStringList requested;
    } before;
    QObject::connect(&server, &PageServer::Asked, form.get(), [&] {
        if (!std::exchange(before.asked, true)) {
            before.topCompletions = topCompletions;
            before.adsPending = AdsPending;
            before.requested = server.Requested().mid(0, server.Requested().size() - 1);
        }
    });
    DoubleClick(Other);
    // The page is asked for before it completes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return topCompletions > 0; }, Patience));
    Eval("0"); // the insertion the completion started has run
    ASSERT_TRUE(before.asked);
    EXPECT_EQ(before.topCompletions, 0);
    EXPECT_TRUE(before.adsPending);
    EXPECT_TRUE(before.requested.isEmpty());

    EXPECT_EQ(AdCount(), 1);
}

TEST_F(PageWindow, NoWhileLoadingLetsTheLoadAndTheInsertionGoOnHidden) {
    Click(form->ShowWebPageYes);
    DoubleClick(Slow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.Requested().isEmpty(); }, Patience));
    Click(form->ShowWebPageNo);
    EXPECT_EQ(form->height(), TForm1::StartupHeight);
    EXPECT_TRUE(AdsPending);
    EXPECT_EQ(topCompletions, 0); // still loading

    WaitForCompletion();
    EXPECT_FALSE(AdsPending);
    EXPECT_EQ(AdCount(), 1);
    EXPECT_EQ(form->percent->text(), "100  %");
}

TEST_F(PageWindow, APageMadeOfFramesGoesToTheErrorReport) {
    DoubleClick(Frameset);
    WaitForCompletion();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, Patience));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Error);
    EXPECT_EQ(messages[0].text, "Interface not supported.");
    EXPECT_FALSE(AdsPending);
    EXPECT_EQ(AdCount(), 0);
}

// A station page that asks in a loop, with the page view hidden: nothing
// modal comes up, and Stop, the next station and "x" all still work.
TEST_F(PageWindow, APageAskingInALoopHoldsNothing) {
    ModalWatch modal;
    DialogLog dialogs;
    DoubleClick(Dialogs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topCompletions == 1; }, Patience));
    // Over a second of asking: far more dialogs than the lines logged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.lines >= 4; }, Patience));
    ASSERT_EQ(form->WebBrowser1->Source(), "");

    Click(form->StopButton);
    EXPECT_EQ(form->WebBrowser1->Source(), "blank");

    Click(form->ShowWebPageYes);
    EXPECT_EQ(form->height(), TForm1::FullHeight);
    DoubleClick(Other);
    WaitForCompletion();
    EXPECT_EQ(AdCount(), 1);
    EXPECT_EQ(Eval("document.title").toString(), "Other Radio");

    QSignalSpy closed(form.get(), &TForm1::Closed);
    Click(form->ExitButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(modal.seen, 0);
    EXPECT_TRUE(messages.empty());
}

// A page that asks before it is left (after the user clicked in it, as the
// engine requires): the next station loads all the same.
TEST_F(PageWindow, ALeaveConfirmationLetsTheNextStationLoad) {
    ModalWatch modal;
    DialogLog dialogs;
    Click(form->ShowWebPageYes);
    for (const Station next : {Other, OtherSite}) {
        DoubleClick(Leave);
        WaitForCompletion();
        QWidget* document = form->testbrowser->DocumentWidget();
        ASSERT_NE(document, nullptr);
        QTest::mouseClick(document, Qt::LeftButton, {}, QPoint(20, 20));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Eval("navigator.userActivation.hasBeenActive").toBool(); }, Patience));
        const int asked = dialogs.leaveConfirmations;

        DoubleClick(next);
        WaitForCompletion();
        EXPECT_EQ(Eval("document.title").toString(), "Other Radio");
        EXPECT_EQ(AdCount(), 1);
        EXPECT_EQ(dialogs.leaveConfirmations, asked + 1);
    }
    EXPECT_EQ(modal.seen, 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(PageWindow, ScreenshotAtFullHeightWithAPageShown) {
    Click(form->ShowWebPageYes);
    DoubleClick(Cafe);
    WaitForCompletion();
    const bool onDisplay = QGuiApplication::platformName() == QLatin1String("xcb");
    const auto grab = [&] {
        return onDisplay ? form->screen()->grabWindow(form->winId()).toImage()
                         : form->grab().toImage();
    };
    // The page's own background fills the view (client 8, 304; border 1),
    // once the engine has painted it: a loaded machine paints late.
    const QColor pageBackground(255, 251, 232);
    QImage shot;
    const bool painted = QTest::qWaitFor(
        [&] {
            shot = grab();
            return shot.pixelColor(300, 310) == pageBackground;
        },
        Patience);
    ASSERT_EQ(shot.size(),
              QSize(TForm1::OuterWidth, TForm1::FullHeight) * form->devicePixelRatio());
    EXPECT_TRUE(painted) << shot.pixelColor(300, 310).name().toStdString();

    const QString path = tunelark::test::ArtifactPath(
        onDisplay ? "pageview-window-466-xvfb.png" : "pageview-window-466-offscreen.png");
    EXPECT_TRUE(shot.save(path)) << qPrintable(path);
    std::printf("screenshot: %s\n", qPrintable(path));
}

// "Tray" hides the window (where a tray host shows the icon) and the icon's
// click, or the desktop media controls' Raise, shows it again. Once the
// window is back on screen, the page is there too, in the view's whole area,
// within a second; twice over. The screenshots are the display server's, not
// the widget's own rendering. On Wayland a hidden window loses its surface,
// and the page view is a native window of its own inside it.
// The screenshot tests of the window below compare what the display
// server shows, so each runs on a desktop that no other test draws on, in a
// process of its own (a process picks its platform once): registered only in
// the process that PageWindowOnDesktop starts for them.
constexpr char DesktopRunVariable[] = "TUNELARK_PAGEVIEW_DESKTOP_RUN";

// Both start alike: the colour station's page, shown, on the screen.
class ColourPageOnScreen : public PageWindow {
  protected:
    // Plays the colour station with the page view shown and waits until its
    // page fills the page view on the display server's screen.
    void ShowColourPage() {
        Click(form->ShowWebPageYes);
        DoubleClick(Colour);
        WaitForCompletion();
        view = form->testbrowser->size() * form->devicePixelRatio();
        // The first paint of a page may come late on a loaded machine.
        ASSERT_TRUE(QTest::qWaitFor([&] { return PageOnScreen(); }, Patience)) << area.Describe();
    }
    // Takes a screenshot and tells whether the page fills the page view.
    bool PageOnScreen() {
        shot = ScreenShot();
        area = FindColour(shot, ColourPageBackground);
        return area.Fills(view);
    }

    QSize view;
    ColourArea area;
    QImage shot;
};
class TrayAndBack : public ColourPageOnScreen {
    void TestBody() override;
};
class TrayMinimises : public ColourPageOnScreen {
    void TestBody() override;
};

const bool desktopTestsRegistered = [] {
    if (qEnvironmentVariableIsEmpty(DesktopRunVariable)) {
        return false;
    }
    testing::RegisterTest("PageWindowOnItsDesktop", "ThePageIsOnScreenAgainAfterTrayAndBack",
                          nullptr, nullptr, __FILE__, __LINE__,
                          []() -> PageWindow* { return new TrayAndBack; });
    testing::RegisterTest("PageWindowOnItsDesktop",
                          "ThePageStaysOnScreenWhenTrayMinimisesWithoutATrayHost", nullptr, nullptr,
                          __FILE__, __LINE__, []() -> PageWindow* { return new TrayMinimises; });
    return true;
}();

void TrayAndBack::TestBody() {
    if (!CanShootScreen()) {
        GTEST_SKIP() << "no screenshot of the display server on the "
                     << qPrintable(QGuiApplication::platformName()) << " platform";
    }
    ASSERT_NO_FATAL_FAILURE(ShowColourPage());
    const auto pageOnScreen = [&] { return PageOnScreen(); };
    // A line of the window's own pixels just above the page view tells when
    // the window is on screen again, wherever the desktop puts it: how soon a
    // desktop maps a window is its own business (sway takes a fifth of a
    // second, and places the window anew).
    const QImage windowLine = shot.copy(area.box.left(), area.box.top() - 2, area.box.width(), 1);
    const auto windowOnScreen = [&] {
        shot = ScreenShot();
        return HoldsLine(shot, windowLine);
    };
    const QString name = QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
                             ? QStringLiteral("pageview-tray-and-back-wayland.png")
                             : QStringLiteral("pageview-tray-and-back-xvfb.png");
    for (int round = 1; round <= 2; ++round) {
        form->hide(); // "Tray" with a tray host
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return FindColour(ScreenShot(), ColourPageBackground).pixels == 0; }, Patience))
            << "round " << round << ": the page stayed on screen with the window hidden";
        ASSERT_FALSE(windowOnScreen()) << "the line above the page view is not the window's own";

        QElapsedTimer clock;
        clock.start();
        form->ShowOnTop(); // the tray icon's left click, the media controls' Raise
        ASSERT_TRUE(QTest::qWaitFor(windowOnScreen, Patience))
            << "round " << round << ": the window did not come back";
        const qint64 mapped = clock.elapsed();
        const bool back = QTest::qWaitFor(pageOnScreen, 1000);
        const qint64 drawn = clock.elapsed();
        shot.save(tunelark::test::ArtifactPath(name));
        ASSERT_TRUE(back) << "round " << round << ": " << area.Describe() << ", wanted "
                          << view.width() << "x" << view.height() << " (screenshot "
                          << qPrintable(tunelark::test::ArtifactPath(name)) << ")";
        std::printf("round %d: window on screen %lld ms after the show, its page %lld ms later\n",
                    round, static_cast<long long>(mapped), static_cast<long long>(drawn - mapped));
    }
    EXPECT_TRUE(messages.empty());
}

// "Tray" without a tray host minimises the window. A desktop without
// minimising (sway; X11 without a window manager) leaves the window on
// screen, and Qt hides the page view's native window all the same; Qt on
// Wayland then takes the minimised state back at once without showing it
// again. The page is back on screen and stays there; the media controls'
// Raise finds it drawn.
void TrayMinimises::TestBody() {
    if (!CanShootScreen()) {
        GTEST_SKIP() << "no screenshot of the display server on the "
                     << qPrintable(QGuiApplication::platformName()) << " platform";
    }
    ASSERT_FALSE(tunelark::platform::TrayIcon::HostAvailable()) << "this test wants no tray host";
    ASSERT_NO_FATAL_FAILURE(ShowColourPage());
    const auto pageOnScreen = [&] { return PageOnScreen(); };

    Click(form->TrayButton);
    ASSERT_TRUE(form->isMinimized());
    // A compositor may show the page a little longer before it takes the
    // hidden view off the screen; what counts is a page that is on screen
    // for a whole second without a gap.
    QElapsedTimer sinceGap;
    sinceGap.start();
    const bool stays = QTest::qWaitFor(
        [&] {
            if (!pageOnScreen()) {
                sinceGap.restart();
            }
            return sinceGap.elapsed() >= 1000;
        },
        Patience);
    shot.save(tunelark::test::ArtifactPath(
        QStringLiteral("pageview-tray-minimised-%1.png").arg(QGuiApplication::platformName())));
    ASSERT_TRUE(stays) << area.Describe();

    form->ShowOnTop(); // the media controls' Raise
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(QTest::qWaitFor(pageOnScreen, 1000)) << area.Describe();
    EXPECT_TRUE(messages.empty());
}

// Runs tests of this program on a desktop, in a process of their own: every
// one of them must pass, the two tests above among them, and none may skip.
void RunOnDesktop(QProcessEnvironment env, const QString& filter) {
    env.insert(QString::fromLatin1(DesktopRunVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
    ASSERT_TRUE(child.waitForFinished(400000)) << "the run on the desktop did not end";
    const QString output = QString::fromLocal8Bit(child.readAll());
    std::printf("%s", qPrintable(output));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    for (const char* test : {"ThePageIsOnScreenAgainAfterTrayAndBack",
                             "ThePageStaysOnScreenWhenTrayMinimisesWithoutATrayHost"}) {
        EXPECT_TRUE(output.contains(QLatin1String("[       OK ] PageWindowOnItsDesktop.") +
                                    QLatin1String(test)))
            << test;
    }
    EXPECT_FALSE(output.contains(QLatin1String("[  FAILED  ]")));
    EXPECT_FALSE(output.contains(QLatin1String("[  SKIPPED ]")));
}

TEST(PageWindowOnDesktop, TrayAndBackOnX11) {
    tunelark::test::Child server;
    const QString display = tunelark::test::StartXvfb(server, QStringLiteral("1280x1024x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    RunOnDesktop(tunelark::test::OnX11(display), QStringLiteral("PageWindowOnItsDesktop.*"));
}

// Native Wayland, on the compositor that the test services started (only
// this test draws on it): the two tests above and the page view tests of
// the window. The full-height screenshot is left out: outside X11 it is the
// window's own rendering, which has no native child windows in it.
TEST(PageWindowOnDesktop, PageTestsOnWayland) {
    const QByteArray display = qgetenv("TUNELARK_TEST_WAYLAND_DISPLAY");
    if (display.isEmpty()) {
        GTEST_SKIP() << "no Wayland compositor in this run (TUNELARK_TEST_WAYLAND_DISPLAY unset)";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty()) {
        GTEST_SKIP() << "no grim to take the compositor's screenshot";
    }
    RunOnDesktop(tunelark::test::OnWayland(QString::fromLocal8Bit(display)),
                 QStringLiteral("PageWindowOnItsDesktop.*:PageWindow.*"
                                "-PageWindow.ScreenshotAtFullHeightWithAPageShown"));
}

} // namespace
