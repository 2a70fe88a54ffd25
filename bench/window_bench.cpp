// The window as a listener uses it, for bench/player.sh and bench/page_cpu.sh:
// first audio after a double click on a station, and what playing costs in
// CPU with the station's page in each of its places. One run per process;
// the scripts alternate runs and take medians.
//
//   tunelark_window_bench latency <list> <row> <press-gap-ms>
//       Double-clicks the station in <row> (its first press, then the second
//       <press-gap-ms> later) in a window just shown, at its start-up height
//       ("No"). Prints the milliseconds from the second press to the sound
//       server's new stream (hand-over-ms) and to the first loud sample on
//       its monitor (first-audio-ms).
//   tunelark_window_bench cpu <list> <row> no|yes|tray <seconds>
//       Plays the station in <row> by a double click, with its page under
//       "No" (the window at its start-up height), after "Yes", or loaded and
//       then hidden with the window ("Tray" with a tray host). Once the page
//       has completed and the stream plays, waits 5 s to settle, then prints
//       the CPU seconds of this process and all its descendants (the
//       browser engine's processes) over <seconds> (cpu-s), of this
//       process alone (cpu-main-s) and of its threads that play sound
//       (cpu-audio-s).
//   tunelark_window_bench press <list> <row>
//       The first press of a double click on <row> and nothing after it:
//       how long until the engine it prepares runs (prepared-ms), and this
//       process's resident memory and threads before the press, with the
//       prepared engine, and once the engine has been let go again.
//   tunelark_window_bench bare-cpu <url> <seconds>
//       The baseline: a bare QWebEngineView of the page view's size showing
//       the page, set up the way Qt documents it.
#include "ProcessFamily.h"
#include "SoundWatch.h"

#include "platform/desktop/Fonts.h"
#include "platform/pageview/host/BrowserEngine.h"
#include "platform/pageview/host/PageHost.h"
#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int Patience = 30000;

// Threads of this process now.
int Threads() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window as the program brings it up, at its start-up height.
struct Window {
    explicit Window(const char* list) {
        form = std::make_unique<TForm1>(WindowPlaces{{list, list, {}, {}}, std::string()});
        form->show();
        shown = QTest::qWaitForWindowExposed(form.get(), Patience);
        QCoreApplication::processEvents();
        QObject::connect(form->testbrowser, &tunelark::platform::PageHost::DocumentComplete,
                         [this](bool top) { pageComplete = pageComplete || top; });
    }
    QPoint Row(int row) const {
        TListBox* list = form->SenderNamen;
        return list->visualRect(list->model()->index(row, 0)).center();
    }
    // The first press of a double click on a row.
    void FirstPress(int row) {
        QTest::mousePress(form->SenderNamen->viewport(), Qt::LeftButton, {}, Row(row));
        QTest::mouseRelease(form->SenderNamen->viewport(), Qt::LeftButton, {}, Row(row));
    }
    // The second press, which the list takes as the double click.
    void SecondPress(int row) {
        QTest::mouseDClick(form->SenderNamen->viewport(), Qt::LeftButton, {}, Row(row));
        QTest::mouseRelease(form->SenderNamen->viewport(), Qt::LeftButton, {}, Row(row));
    }

    std::unique_ptr<TForm1> form;
    bool shown = false;
    bool pageComplete = false;
};

int Latency(const char* list, int row, int pressGapMs) {
    bench::SoundWatch watch;
    if (!watch.Started()) {
        std::fprintf(stderr, "pactl or parec did not start\n");
        return 1;
    }
    Window window(list);
    if (!window.shown)
        return 1;
    Wait(1500); // the recording runs steadily before anything plays
    window.FirstPress(row);
    Wait(pressGapMs);
    const double start = watch.Now();
    window.SecondPress(row);
    const int result = bench::PrintFirstAudio(watch, start);
    window.form->StopButtonClick(nullptr);
    return result;
}

int Cpu(const char* list, int row, const std::string& place, int seconds) {
    Window window(list);
    if (!window.shown)
        return 1;
    if (place == "yes")
        window.form->ShowWebPageYes->click();
    window.FirstPress(row);
    Wait(150);
    window.SecondPress(row);
    const bool hasPage = !CurrentWebpage.empty();
    const bool ready = QTest::qWaitFor(
        [&] {
            return (!hasPage || window.pageComplete) &&
                   window.form->WebBrowser1->State() == tunelark::platform::PlayerState::Playing;
        },
        Patience);
    if (!ready) {
        std::fprintf(stderr, "the station did not play or its page did not complete\n");
        return 1;
    }
    if (place == "tray")
        window.form->hide(); // what "Tray" does where a tray host shows the icon
    Wait(5000);
    const qint64 self = QCoreApplication::applicationPid();
    const double before = bench::FamilyCpuSeconds(self);
    const double mainBefore = bench::CpuSeconds(self);
    const double audioBefore = bench::AudioThreadsCpuSeconds(self);
    Wait(seconds * 1000);
    const double cpu = bench::FamilyCpuSeconds(self) - before;
    const double mainCpu = bench::CpuSeconds(self) - mainBefore;
    const double audioCpu = bench::AudioThreadsCpuSeconds(self) - audioBefore;
    const bool playing =
        window.form->WebBrowser1->State() == tunelark::platform::PlayerState::Playing;
    std::printf("playing %s\ncpu-s %.2f\ncpu-main-s %.2f\ncpu-audio-s %.2f\nprocesses %lld\n",
                playing ? "yes" : "no", cpu, mainCpu, audioCpu,
                static_cast<long long>(bench::Family(self).size()));
    window.form->StopButtonClick(nullptr);
    return playing ? 0 : 1;
}

int Press(const char* list, int row) {
    Window window(list);
    if (!window.shown)
        return 1;
    Wait(1000);
    const qint64 self = QCoreApplication::applicationPid();
    const long long rssBefore = bench::StatusKb(self, "VmRSS:");
    const long long anonBefore = bench::StatusKb(self, "RssAnon:");
    const int threadsBefore = Threads();
    QElapsedTimer clock;
    clock.start();
    window.FirstPress(row);
    tunelark::platform::StreamPlayer* player = window.form->WebBrowser1;
    if (!QTest::qWaitFor([&] { return player->EngineStarted(); }, Patience))
        return 1;
    const qint64 prepared = clock.elapsed();
    Wait(500);
    const long long rssPrepared = bench::StatusKb(self, "VmRSS:");
    const long long anonPrepared = bench::StatusKb(self, "RssAnon:");
    const int threadsPrepared = Threads();
    if (!QTest::qWaitFor([&] { return !player->EngineStarted(); }, Patience))
        return 1;
    const qint64 letGo = clock.elapsed();
    Wait(500);
    std::printf("prepared-ms %lld\nlet-go-ms %lld\nrss-kb before %lld prepared %lld after %lld\n"
                "rss-anon-kb before %lld prepared %lld after %lld\n"
                "threads before %d prepared %d after %d\n",
                static_cast<long long>(prepared), static_cast<long long>(letGo), rssBefore,
                rssPrepared, bench::StatusKb(self, "VmRSS:"), anonBefore, anonPrepared,
                bench::StatusKb(self, "RssAnon:"), threadsBefore, threadsPrepared, Threads());
    return 0;
}

int BareCpu(int argc, char** argv, const QUrl& url, int seconds) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    QApplication application(argc, argv);
    QWebEngineView view;
    view.resize(473, 153);
    view.show();
    bool done = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&done] { done = true; });
    view.load(url);
    if (!QTest::qWaitFor([&] { return done; }, Patience))
        return 1;
    Wait(5000);
    const qint64 self = QCoreApplication::applicationPid();
    const double before = bench::FamilyCpuSeconds(self);
    Wait(seconds * 1000);
    std::printf("cpu-s %.2f\nprocesses %lld\n", bench::FamilyCpuSeconds(self) - before,
                static_cast<long long>(bench::Family(self).size()));
    return 0;
}

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s latency <list> <row> <press-gap-ms>\n"
                 "       | press <list> <row> | cpu <list> <row> no|yes|tray <seconds> | bare-cpu "
                 "<url> <seconds>\n",
                 self);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage(argv[0]);
    const std::string mode = argv[1];
    if (mode == "bare-cpu" && argc == 4)
        return BareCpu(argc, argv, QUrl(QString::fromLocal8Bit(argv[2])), std::atoi(argv[3]));
    tunelark::platform::PrepareBrowserEngine();
    TApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    tunelark::platform::RegisterTahoma();
    application.setWindowIcon(ApplicationIcon());
    if (mode == "latency" && argc == 5)
        return Latency(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "press" && argc == 4)
        return Press(argv[2], std::atoi(argv[3]));
    if (mode == "cpu" && argc == 6)
        return Cpu(argv[2], std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
    return Usage(argv[0]);
}
