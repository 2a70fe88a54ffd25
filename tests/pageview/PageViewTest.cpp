// The page view adapter on the real browser engine, against pages served on
// loopback.
#include "PageServer.h"
#include "TestMain.h"

#include "platform/pageview/host/BrowserEngine.h"
#include "platform/pageview/module/PageView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using tunelark::platform::BodyInsertion;
using tunelark::platform::JavaScriptStringLiteral;
using tunelark::platform::PageAddress;
using tunelark::platform::PageView;

namespace {

// Upper bound for each wait here that names it. The waits end as soon as their condition holds, so
// a passing run does not spend this time.
constexpr int Patience = 15000; // ms; generous for the sanitizer run

// Turns the engine's asynchronous script call into a blocking one: the callback fills the optional
// while qWaitFor keeps the event loop running. The optional tells "no answer yet" from a script
// that answered with an invalid QVariant. With no answer in time the test is marked failed but
// goes on with an invalid QVariant. The page must exist, which a PageView's does only once it has
// navigated.
QVariant Eval(QWebEnginePage* page, const QString& script) {
    std::optional<QVariant> result;
    page->runJavaScript(script, [&result](const QVariant& v) { result = v; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, Patience))
        << qPrintable(script);
    return result.value_or(QVariant());
}

// One DocumentComplete signal as it was received. The order in the fixture's vector is the order
// of arrival, which the frame test relies on.
struct Completion {
    bool topLevel;
    QUrl address;
};

// Gives each test a loopback server and a fresh page view, and records what the view signals.
// Load, Insert and Eval make the view's asynchronous calls blocking, so that a test body reads as
// a sequence of steps.
class PageViewTest : public testing::Test {
  protected:
    PageViewTest() {
        view.resize(473, 153);
        view.show();
        // Connected before a test can navigate, so the vectors hold the signals from the first
        // load on.
        QObject::connect(&view, &PageView::DocumentComplete, [this](bool top, const QUrl& url) {
            completions.push_back({top, url});
        });
        QObject::connect(&view, &PageView::ProgressChange,
                         [this](int p, int max) { progress.emplace_back(p, max); });
    }

    // Leaves out inner frames: a page with two frames gives three completions but counts as one
    // here.
    int TopLevelCompletions() const {
        int n = 0;
        for (const Completion& c : completions) {
            n += c.topLevel ? 1 : 0;
        }
        return n;
    }

    // Navigates and waits for the top-level completion.
    void Load(const QUrl& url) {
        // The count is taken before navigating and the wait is for a higher one, so completions
        // recorded earlier cannot end it. An inner frame's completion does not raise the count and
        // so does not end it either.
        const int before = TopLevelCompletions();
        view.Navigate(url.toString());
        // A failed ASSERT returns from this helper only: the test is marked failed, but its body
        // runs on after Load.
        ASSERT_TRUE(QTest::qWaitFor([&] { return TopLevelCompletions() > before; }, Patience))
            << qPrintable(url.toString());
    }

    // Hands in HTML and waits for the outcome. On a timeout it returns NoDocument as well, so the
    // value alone does not tell a timeout from a real NoDocument; the failed expectation above it
    // does.
    BodyInsertion Insert(const QString& html) {
        std::optional<BodyInsertion> outcome;
        view.InsertBodyHtml(html, [&outcome](BodyInsertion o) { outcome = o; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, Patience));
        return outcome.value_or(BodyInsertion::NoDocument);
    }

    // Needs a Load or Navigate first, since Page() is null before that. The "::" is required:
    // unqualified, the name would find this one-argument member instead of the free function.
    QVariant Eval(const QString& script) { return ::Eval(view.Page(), script); }

    // Declared before the view and therefore destroyed after it: the server outlives the page that
    // makes requests to it.
    PageServer server;
    PageView view;
    std::vector<Completion> completions;
    std::vector<std::pair<int, int>> progress;
};

// Written without white space between the body's elements, because a test compares the body's
// innerHTML character by character.
const QByteArray PlainPage =
    "<!DOCTYPE html><html><body><p id=\"own\">station</p><script>document.title='s'</script>"
    "</body></html>";

TEST_F(PageViewTest, StartsOnlyWhenFirstNeededThenLoadsAndInsertsAtBodyEnd) {
    server.Add("/plain.html", {PlainPage});
    // Merely building and showing the view, as the fixture has done by now, must not create a page
    // or a document widget.
    EXPECT_FALSE(view.Started());
    EXPECT_EQ(view.Page(), nullptr);
    EXPECT_EQ(view.DocumentWidget(), nullptr);

    Load(server.Url("/plain.html"));
    // Load guarantees at least one completion; this demands that there was no second one, for
    // instance one signalled twice for the same document.
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].address, server.Url("/plain.html"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(100, 100));

    EXPECT_EQ(Insert("<i id=\"ad\">ad one</i><b>two</b>"), BodyInsertion::Inserted);
    // The page's own content (its script included) stays first; the ad HTML
    // follows it as the body's last content.
    EXPECT_EQ(Eval("document.body.innerHTML").toString(),
              "<p id=\"own\">station</p><script>document.title='s'</script>"
              "<i id=\"ad\">ad one</i><b>two</b>");

    // The right-click block reaches the page's input through this widget.
    QWidget* document = view.DocumentWidget();
    // Fatal, because the next check is about this very widget and a null pointer would say nothing
    // there.
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(view.isAncestorOf(document));
}

TEST_F(PageViewTest, InnerFramesCompleteAsInnerAndTheInsertionGoesToTheTopBodyOnly) {
    server.Add("/frames.html", {"<html><body><p>top</p><iframe src=\"/inner1.html\"></iframe>"
                                "<iframe src=\"/inner2.html\"></iframe></body></html>"});
    server.Add("/inner1.html", {"<html><body><p>one</p></body></html>"});
    // The slow frame holds back the top-level completion.
    server.Add("/inner2.html", {"<html><body><p>two</p></body></html>", "text/html", 200, 300});

    // Load returns at the first top-level completion, so the three entries below also show that
    // both frames had completed before the page did.
    Load(server.Url("/frames.html"));
    // Both frames first (in either order), then the page itself.
    ASSERT_EQ(completions.size(), 3u);
    EXPECT_FALSE(completions[0].topLevel);
    EXPECT_FALSE(completions[1].topLevel);
    // Compared as sets because the frames may finish in either order; the delay of the second one
    // does not fix it by contract.
    EXPECT_EQ(QSet<QUrl>({completions[0].address, completions[1].address}),
              QSet<QUrl>({server.Url("/inner1.html"), server.Url("/inner2.html")}));
    EXPECT_TRUE(completions[2].topLevel);
    EXPECT_EQ(completions[2].address, server.Url("/frames.html"));

    EXPECT_EQ(Insert("<i class=\"ad\">ad</i>"), BodyInsertion::Inserted);
    EXPECT_EQ(Eval("document.body.lastElementChild.outerHTML").toString(),
              "<i class=\"ad\">ad</i>");
    // Counts the inserted element in the page and in each frame. The pages come from the same
    // server, and only this shared origin lets the top document's script look into the frames'
    // documents.
    EXPECT_EQ(Eval("[document, frames[0].document, frames[1].document]"
                   ".map(d => d.querySelectorAll('.ad').length).join()")
                  .toString(),
              "1,0,0");
}

// In a frameset page document.body is the frameset element, so there is a body object of the wrong
// kind: NotBodyElement. An SVG document has none at all: NoBody.
TEST_F(PageViewTest, DocumentsWithoutABodyElementAreToldApart) {
    server.Add("/frameset.html", {"<html><frameset cols=\"50%,50%\"><frame src=\"/a.html\">"
                                  "<frame src=\"/b.html\"></frameset></html>"});
    server.Add("/picture.svg", {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" "
                                "height=\"9\"><rect width=\"9\" height=\"9\"/></svg>",
                                "image/svg+xml"});

    Load(server.Url("/frameset.html"));
    EXPECT_EQ(Insert("<i>ad</i>"), BodyInsertion::NotBodyElement);
    // The outcome alone would not show that the document was left untouched, so its markup is
    // searched for the ad as well.
    EXPECT_EQ(Eval("document.documentElement.outerHTML.includes('<i>')").toBool(), false);

    Load(server.Url("/picture.svg"));
    EXPECT_EQ(Insert("<i>ad</i>"), BodyInsertion::NoBody);
}

TEST_F(PageViewTest, AdTextArrivesUnchangedAndRunsNothing) {
    server.Add("/plain.html", {PlainPage});
    Load(server.Url("/plain.html"));

    // Everything that could end a string literal or a script element.
    const QString payload = QStringLiteral(
        "He said \"hi\" and 'bye' \\ \\\\ \\n \\u0041 ${x} ` \r\n"
        "</script><script>window.ran = 1</script>\n"
        "\"); window.ran = 2; (\"\r'); window.ran = 3; ('\t\u00e9\u20ac\u2028\u2029 end");
    // Inside a textarea the parser takes tags as plain text, so the payload's script tags do not
    // become elements and its text can be read back through value. The script after the textarea
    // is a real element, yet one inserted as HTML must not run.
    const QString ad =
        "<textarea id=\"ad\">" + payload + "</textarea><script>window.ran = 4</script>";
    EXPECT_EQ(Insert(ad), BodyInsertion::Inserted);

    // The HTML parser turns CR LF and lone CR into LF; nothing else changes.
    QString parsed = payload;
    // CR LF has to be replaced first. The other way round "\r\n" would become "\n\n", one line
    // feed more than the parser makes of it.
    parsed.replace("\r\n", "\n").replace('\r', '\n');
    EXPECT_EQ(Eval("document.getElementById('ad').value").toString(), parsed);
    // The four places that could set window.ran stand for four ways out: a script element in the
    // text, two breaks out of a string literal, and the inserted script element. A number here
    // would tell which one ran.
    EXPECT_EQ(Eval("typeof window.ran").toString(), "undefined");
}

// Runs each literal as a whole script, whose value must be the original text. Among the hard cases
// are U+2028 and U+2029, which older JavaScript treats as line ends inside a literal, and a
// character that takes two UTF-16 units.
TEST(JavaScriptStringLiteral, EvaluatesToTheTextItself) {
    const QString texts[] = {
        "",
        "plain",
        "\"double\" 'single' `back` ${x}",
        "\\ \\\\ \\\" \\n \\u0041 \\x41 \\0",
        "</script><script>alert(1)</script><!--",
        "line\r\nline\rline\nline\ttab\f\v\b\x01\x1f\x7f",
        QString::fromUtf8("\u00e9\u20ac\u2028\u2029\U0001F600"),
    };
    PageServer server;
    server.Add("/plain.html", {PlainPage});
    PageView view;
    int done = 0;
    QObject::connect(&view, &PageView::DocumentComplete, [&done] { ++done; });
    // The literals could be evaluated in any page; this load is there because the view has no page
    // before it navigates.
    view.Navigate(server.Url("/plain.html").toString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done > 0; }, Patience));
    for (const QString& text : texts) {
        EXPECT_EQ(Eval(view.Page(), JavaScriptStringLiteral(text)).toString(), text)
            << qPrintable(JavaScriptStringLiteral(text));
    }
}

TEST_F(PageViewTest, OnlyPagesTheServerSentComplete) {
    server.Add("/gone.html",
               {"<html><body>the station's own not-found page</body></html>", "text/html", 404});
    server.Add("/plain.html", {PlainPage});

    // A server error page is the server's page: it completes.
    Load(server.Url("/gone.html"));
    EXPECT_EQ(Insert("<i>ad</i>"), BodyInsertion::Inserted);

    // An unreachable server gives the engine's own error page: no completion.
    completions.clear();
    // Listening on port 0 lets the system pick a free port. Once the socket is closed nothing
    // listens there, so the connection is refused at once and no address outside the machine is
    // needed.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    bool finished = false;
    // No DocumentComplete is expected, so there is none to wait for; the engine's own loadFinished
    // marks the end instead. It is connected before navigating and accepts success or failure
    // alike.
    QObject::connect(view.Page(), &QWebEnginePage::loadFinished, [&finished] { finished = true; });
    view.Navigate(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, Patience));
    EXPECT_TRUE(completions.empty());

    // A load replaced by the next one does not complete; the next one does.
    // The slow page is asked for before the next load starts, and the engine
    // gives it up: once the server has seen it hang up, no answer can reach
    // the engine and complete it. (The server would answer after a minute.)
    server.Add("/slow.html", {PlainPage, "text/html", 200, 60000});
    // Navigate rather than Load, because Load would wait for a completion that must not come.
    view.Navigate(server.Url("/slow.html").toString());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server.Requested().contains("/slow.html"); }, Patience));
    Load(server.Url("/plain.html"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server.Abandoned().contains("/slow.html"); }, Patience));
    // The vector was cleared before the unreachable address was tried, so this one entry covers
    // both the failed load and the replaced one.
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].address, server.Url("/plain.html"));
}

// Page dialogs log under the page view's category; the test counts them.
QtMessageHandler previousHandler = nullptr;
// Atomic because Qt calls a message handler on whichever thread logs the message.
std::atomic<int> dialogLines{0};

// Counts and swallows the dialog lines and passes the others on to the handler that was installed
// before. The category may be null, hence the check before it is compared.
void CountDialogLines(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category != nullptr && QByteArray(context.category) == "tunelark.pageview" &&
        text.startsWith(QLatin1String("page dialog not shown"))) {
        ++dialogLines;
        return;
    }
    previousHandler(type, context, text);
}

// Each dialog answers at once, as a dialog closed by its cancel button
// would, and what a page asks in a burst costs a few log lines a second.
TEST_F(PageViewTest, ScriptDialogsAnswerAtOnceWithoutShowingAnything) {
    // The first three calls record what each kind of dialog answers; the hundred alerts after them
    // are the burst that the log limit is tried with.
    server.Add("/ask.html",
               {"<html><body><script>"
                "const answers = [confirm('sure?'), prompt('name', 'default'), alert('hi')];"
                "for (let i = 0; i < 100; ++i) alert(i);"
                "document.title = JSON.stringify(answers);"
                "</script></body></html>"});
    previousHandler = qInstallMessageHandler(CountDialogLines);
    dialogLines = 0;
    QElapsedTimer clock;
    clock.start();
    Load(server.Url("/ask.html"));
    const QString title = Eval("document.title").toString();
    // Rounded up to whole started seconds, as the limit below is per second: 400 ms gives 1 and
    // allows 3 lines, 2500 ms gives 3 and allows 9.
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    // The handler is put back before the checks, so later tests log as usual whatever these find.
    qInstallMessageHandler(previousHandler);

    // confirm gives false and prompt gives null, not its default text. alert gives undefined,
    // which JSON.stringify writes as null within an array.
    EXPECT_EQ(title, "[false,null,null]");
    // The 3 recorded calls plus the 100 of the loop: dialogs left out of the log are still
    // counted.
    EXPECT_EQ(view.ScriptDialogs(), 103u);
    EXPECT_LE(dialogLines.load(), 3 * seconds);
    EXPECT_GE(dialogLines.load(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(PageAddress, LoadsOnlyWebPages) {
    const std::pair<QString, QString> cases[] = {
        {"http://127.0.0.1:8080/x?a=1&b=2", "http://127.0.0.1:8080/x?a=1&b=2"},
        {"HTTPS://Station.Example/", "https://station.example/"},
        {"www.station.example", "http://www.station.example"},
        {"  http://station.example/ ", "http://station.example/"},
        {"", "about:blank"},
        {"file:///etc/passwd", "about:blank"},
        {"/etc/passwd", "about:blank"},
        {"javascript:alert(1)", "about:blank"},
        {"data:text/html,<script>alert(1)</script>", "about:blank"},
        {"ftp://station.example/", "about:blank"},
        {"http://", "about:blank"},
    };
    for (const auto& [address, loaded] : cases) {
        EXPECT_EQ(PageAddress(address).toString(), loaded) << qPrintable(address);
    }
}

TEST_F(PageViewTest, NothingOfTheBrowserIsWrittenUnderHome) {
    // Cookies meant to last, storage, a cacheable resource: all of it must
    // stay in memory. The page says when the stores it opened have taken
    // what it put in them.
    server.Add("/keep.html",
               {"<html><body><img src=\"/cached.png\"><script>"
                "localStorage.setItem('k', 'v'); sessionStorage.setItem('k', 'v');"
                "const stored = [new Promise(done => { const db = indexedDB.open('db', 1);"
                "db.onupgradeneeded = e => e.target.result.createObjectStore('s');"
                "db.onsuccess = db.onerror = done; })];"
                "if (window.caches) stored.push(caches.open('c')"
                ".then(c => c.put('/x', new Response('y'))).catch(() => {}));"
                "Promise.all(stored).then(() => { window.stored = true; });"
                "</script></body></html>",
                "text/html", 200, 0, "Set-Cookie: keep=1; Max-Age=31536000; Path=/\r\n"});
    // The long max-age invites the engine to keep the image, which would show as a file if its
    // cache were on disk.
    server.Add("/cached.png", {QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAf"
                                                      "FcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awA"
                                                      "AAABJRU5ErkJggg=="),
                               "image/png", 200, 0, "Cache-Control: max-age=31536000\r\n"});
    Load(server.Url("/keep.html"));
    // Shows that storage works in this page. If the engine had refused it, finding no files below
    // would prove nothing.
    EXPECT_EQ(Eval("localStorage.getItem('k')").toString(), "v");
    // The stores finish after the page has completed, so the page is asked repeatedly. Looking for
    // files earlier could miss ones still to be written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Eval("window.stored === true").toBool(); }, Patience));
    EXPECT_EQ(FilesUnderTestHome(), QStringList());
}

TEST(BrowserEngine, ChromiumPrintsOnlyFatalErrorsUnlessItsLogIsAskedFor) {
    // The level is added at the end unless a whole flag, with or without "=value", already sets
    // logging or a level. Flags that are already there keep their order.
    const struct {
        QByteArray given, expected;
    } cases[] = {
        {"", "--log-level=3"},
        {" ", "--log-level=3"},
        {"--renderer-process-limit=1", "--renderer-process-limit=1 --log-level=3"},
        {"--enable-logging", "--enable-logging"},
        {"--enable-logging=stderr --v=1", "--enable-logging=stderr --v=1"},
        {"--in-process-gpu --log-level=0", "--in-process-gpu --log-level=0"},
        // Only whole flags count.
        {"--enable-logging-extra", "--enable-logging-extra --log-level=3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tunelark::platform::ChromiumFlags(c.given), c.expected) << c.given.constData();
    }

    // Without the variable the level goes into the application's arguments.
    const QByteArray saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // qgetenv gives an empty array both for an unset variable and for one set to nothing. This
    // flag keeps them apart, so the restore at the end is exact.
    const bool wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS");
    // Builds an argv from the strings, which the by-value parameter keeps alive and writable, and
    // returns what the engine would be given. The result is copied out because the EngineArguments
    // object ends with the call.
    const auto arguments = [](std::vector<std::string> given) {
        std::vector<char*> argv;
        for (std::string& a : given)
            argv.push_back(a.data());
        tunelark::platform::EngineArguments engine(static_cast<int>(argv.size()), argv.data());
        std::vector<std::string> seen(engine.Values(), engine.Values() + engine.Count());
        // An argv must end with a null pointer after its last entry. The input vector has none, so
        // the terminator has to come from EngineArguments.
        EXPECT_EQ(engine.Values()[engine.Count()], nullptr);
        return seen;
    };
    using Args = std::vector<std::string>;
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // The engine reads only what follows "--webEngineArgs".
    EXPECT_EQ(arguments({"Tunelark"}), (Args{"Tunelark", "--webEngineArgs", "--log-level=3"}));
    EXPECT_EQ(arguments({"Tunelark", "-platform", "xcb"}),
              (Args{"Tunelark", "-platform", "xcb", "--webEngineArgs", "--log-level=3"}));
    // A marker that is already there is used again, not added a second time: the level simply
    // follows the flags behind it.
    EXPECT_EQ(arguments({"Tunelark", "--webEngineArgs", "--in-process-gpu"}),
              (Args{"Tunelark", "--webEngineArgs", "--in-process-gpu", "--log-level=3"}));
    EXPECT_EQ(arguments({"Tunelark", "--webEngineArgs", "--enable-logging"}),
              (Args{"Tunelark", "--webEngineArgs", "--enable-logging"}));
    EXPECT_EQ(arguments({"Tunelark", "--webEngineArgs", "--log-level=0"}),
              (Args{"Tunelark", "--webEngineArgs", "--log-level=0"}));
    // Before the marker a switch is not the engine's.
    EXPECT_EQ(arguments({"Tunelark", "--enable-logging"}),
              (Args{"Tunelark", "--enable-logging", "--webEngineArgs", "--log-level=3"}));
    // The engine reads the variable instead: the arguments stay as they are.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--in-process-gpu");
    EXPECT_EQ(arguments({"Tunelark"}), (Args{"Tunelark"}));
    if (wasSet)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", saved);
    else
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

TEST(BrowserEngine, SandboxGoesOffForRootOnlyAndSaysSoOnce) {
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const bool wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    // Cleared first, or a value inherited from the environment would make the check after the
    // non-root call fail.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");

    EXPECT_FALSE(tunelark::platform::PrepareBrowserEngineFor(false));
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));

    // The capture spans both root calls, so a message repeated by the second one would show as a
    // second line.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(tunelark::platform::PrepareBrowserEngineFor(true));
    EXPECT_TRUE(tunelark::platform::PrepareBrowserEngineFor(true));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
    // Once per process: as root, main() has said it already.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), ::geteuid() == 0 ? 0 : 1) << told;

    // The environment belongs to the whole process, so the tests that run after this one must find
    // it as it was.
    if (wasSet) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
    } else {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    }
}

} // namespace
