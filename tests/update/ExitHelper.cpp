// The program as its entry builds it (application, window, end on "Closed"),
// pointed at a test server and list file. It clicks "Update" once the window
// shows and says "u" on standard output; a line on standard input clicks
// "x". Both clicks go to the window as the window system delivers them.
//
// With --real-input it clicks nothing itself: once the window is exposed it
// says "w <window id> <Update x> <Update y> <x x> <x y> <Move x> <Move y>
// <Tray x> <Tray y> <page x> <page y>" (the centres of the labels and of
// the page view in window coordinates; the page view's is 0 0 without a
// page), for real input from outside. With a page address the window is at
// its full height and the page view shows that page first.
//
//   tunelark-exit-helper <list address> <station list file> [--real-input [PAGE]]
#include "platform/desktop/ExitWatchdog.h"
#include "platform/pageview/host/BrowserEngine.h"
#include "platform/pageview/host/PageHost.h"
#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

void ClickOnWindow(TForm1& form, QWidget* control) {
    const QPoint at = control->mapTo(&form, control->rect().center());
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, at);
}

} // namespace

int main(int argc, char** argv) {
    const bool realInput = (argc == 4 || argc == 5) && std::strcmp(argv[3], "--real-input") == 0;
    if (argc != 3 && !realInput) {
        std::fprintf(stderr, "usage: %s <list address> <station list file> [--real-input [PAGE]]\n",
                     argv[0]);
        return 2;
    }
    const char* page = argc == 5 ? argv[4] : nullptr;
    tunelark::platform::PrepareBrowserEngine();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    const std::string list = argv[2];
    WindowPlaces places{{list, list, {}, {}}, argv[1]};

    // As the program's entry ends: the teardown after the loop is bounded.
    const auto run = [&application] {
        const int code = application.exec();
        tunelark::platform::EndWithin(tunelark::platform::TeardownLimit, code);
        return code;
    };

    TForm1 form(std::move(places));
    QObject::connect(&form, &TForm1::Closed, &application, [] {
        tunelark::platform::EndWithin(tunelark::platform::TeardownLimit, 0);
        QCoreApplication::exit(0);
    });
    form.show();
    if (realInput) {
        if (!QTest::qWaitForWindowExposed(&form, 10000)) {
            return 3;
        }
        const QPoint update = form.UpdateButton->mapTo(&form, form.UpdateButton->rect().center());
        const QPoint exit = form.ExitButton->mapTo(&form, form.ExitButton->rect().center());
        const QPoint move = form.MoveButton->mapTo(&form, form.MoveButton->rect().center());
        const QPoint tray = form.TrayButton->mapTo(&form, form.TrayButton->rect().center());
        QPoint pageView;
        if (page != nullptr) {
            form.SetOuterHeight(TForm1::FullHeight);
            bool complete = false;
            QObject::connect(
                form.testbrowser, &tunelark::platform::PageHost::DocumentComplete,
                [&complete](bool topLevel, const QUrl&) { complete = complete || topLevel; });
            form.testbrowser->Navigate(QString::fromLocal8Bit(page));
            if (!QTest::qWaitFor(
                    [&] {
                        return complete && form.testbrowser->DocumentWidget() != nullptr &&
                               form.testbrowser->DocumentWidget()->isVisible();
                    },
                    20000)) {
                return 4;
            }
            pageView = form.testbrowser->mapTo(&form, form.testbrowser->rect().center());
        }
        std::printf("w %llu %d %d %d %d %d %d %d %d %d %d\n",
                    static_cast<unsigned long long>(form.winId()), update.x(), update.y(), exit.x(),
                    exit.y(), move.x(), move.y(), tray.x(), tray.y(), pageView.x(), pageView.y());
        std::fflush(stdout);
        return run();
    }
    QTimer::singleShot(0, &form, [&form] {
        // A click on a window not yet exposed is dropped.
        if (!QTest::qWaitForWindowExposed(&form, 10000)) {
            QCoreApplication::exit(3);
            return;
        }
        ClickOnWindow(form, form.UpdateButton);
        std::fputs("u\n", stdout);
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &form, [&form, &input] {
        char line[16];
        if (::read(STDIN_FILENO, line, sizeof line) <= 0) {
            input.setEnabled(false);
            return;
        }
        ClickOnWindow(form, form.ExitButton);
    });
    return run();
}
