// What the station page view costs: start-up of the window with the page
// view never used against start-up with the browser engine brought up at
// once, and the memory a shown page adds. One run per process; the script
// bench/pageview.sh alternates runs and takes medians.
//
//   tunelark_pageview_bench startup-idle   <list> <t0-ns>
//   tunelark_pageview_bench startup-engine <list> <t0-ns>
//   tunelark_pageview_bench memory         <list> <page-url>
//   tunelark_pageview_bench bare-memory    <list> <page-url>
//
// bare-memory is the baseline of memory: a bare QWebEngineView, set up the
// way Qt documents it (shared GL contexts before the application object),
// showing the same page at the page view's size.
//
// <t0-ns> is CLOCK_REALTIME in nanoseconds taken just before the process was
// started (date +%s%N). Output: one line of key=value pairs.
#include "ProcessFamily.h"

#include "platform/desktop/Fonts.h"
#include "platform/pageview/host/BrowserEngine.h"
#include "platform/pageview/host/PageHost.h"
#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QTest>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int Patience = 30000;

long long NowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

void Print(const char* what, const bench::Memory& m) {
    std::printf("%s_main_rss_kb=%lld %s_total_rss_kb=%lld %s_total_pss_kb=%lld %s_processes=%d ",
                what, m.mainRssKb, what, m.totalRssKb, what, m.totalPssKb, what, m.processes);
}

// Brings up the window as the program does and waits until it is on screen
// with all pending events handled.
bool ShowWindow(TForm1& form) {
    form.show();
    const bool exposed = QTest::qWaitForWindowExposed(&form, Patience);
    QCoreApplication::processEvents();
    return exposed;
}

bool WaitForPage(tunelark::platform::PageHost* view, const QString& address) {
    bool done = false;
    QObject::connect(view, &tunelark::platform::PageHost::DocumentComplete,
                     [&done](bool top) { done = done || top; });
    view->Navigate(address);
    return QTest::qWaitFor([&] { return done; }, Patience);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s startup-idle|startup-engine|memory <list> <t0-ns|url>\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "bare-memory") {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // Like the program: nothing under HOME, so that the script's check
        // speaks of the program alone.
        QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
        QApplication application(argc, argv);
        QWebEngineView view;
        view.resize(473, 153);
        view.show();
        bool done = false;
        QObject::connect(&view, &QWebEngineView::loadFinished, [&done] { done = true; });
        view.load(QUrl(QString::fromLocal8Bit(argv[3])));
        if (!QTest::qWaitFor([&] { return done; }, Patience))
            return 1;
        QTest::qWait(1000); // painted and settled
        Print("shown", bench::MeasureMemory(QCoreApplication::applicationPid()));
        std::printf("\n");
        return 0;
    }
    tunelark::platform::PrepareBrowserEngine();
    TApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    tunelark::platform::RegisterTahoma();
    application.setWindowIcon(ApplicationIcon());
    // The list file given, read and stored in place; the update is never
    // asked for here.
    const std::string list = argv[2];
    TForm1 form(WindowPlaces{{list, list, {}, {}}, std::string()});
    if (mode == "startup-idle" || mode == "startup-engine") {
        const long long t0 = std::atoll(argv[3]);
        if (mode == "startup-engine") {
            // What start-up would cost if the page view were ready at once:
            // the engine up and an empty page rendered.
            form.testbrowser->Start();
            if (!WaitForPage(form.testbrowser, "about:blank"))
                return 1;
        }
        if (!ShowWindow(form))
            return 1;
        std::printf("startup_ms=%.1f ", (NowNs() - t0) / 1e6);
        Print("startup", bench::MeasureMemory(QCoreApplication::applicationPid()));
        std::printf("\n");
        return 0;
    }
    if (mode == "memory") {
        if (!ShowWindow(form))
            return 1;
        QTest::qWait(300);
        Print("before", bench::MeasureMemory(QCoreApplication::applicationPid()));
        // "Yes", then a station page as a double click would load it.
        form.ShowWebPageYes->click();
        if (!WaitForPage(form.testbrowser, QString::fromLocal8Bit(argv[3])))
            return 1;
        QTest::qWait(1000); // painted and settled
        Print("shown", bench::MeasureMemory(QCoreApplication::applicationPid()));
        std::printf("\n");
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
