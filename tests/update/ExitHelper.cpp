// The program as its entry builds it (application, window, end on "Closed"),
// pointed at a test server and list file. It clicks "Update" once the window
// shows and says "u" on standard output; a line on standard input clicks
// "x". Both clicks go to the window as the window system delivers them.
//
// With --real-input it clicks nothing itself: once the window is exposed it
// says "w <window id> <Update x> <Update y> <x x> <x y> <Move x> <Move y>
// <Tray x> <Tray y>" (the labels' centres in window coordinates), for real
// input from outside.
//
//   tunelark-exit-helper <list address> <station list file> [--real-input]
#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void ClickOnWindow(TForm1& form, QWidget* control) {
    const QPoint at = control->mapTo(&form, control->rect().center());
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, at);
}

} // namespace

int main(int argc, char** argv) {
    const bool realInput = argc == 4 && std::strcmp(argv[3], "--real-input") == 0;
    if (argc != 3 && !realInput) {
        std::fprintf(stderr, "usage: %s <list address> <station list file> [--real-input]\n",
                     argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    SetUpdateAddress(argv[1]);
    SetStationListPath(argv[2]);

    TForm1 form;
    QObject::connect(&form, &TForm1::Closed, &application, [] { QCoreApplication::exit(0); });
    form.show();
    if (realInput) {
        if (!QTest::qWaitForWindowExposed(&form, 10000)) {
            return 3;
        }
        const QPoint update = form.UpdateButton->mapTo(&form, form.UpdateButton->rect().center());
        const QPoint exit = form.ExitButton->mapTo(&form, form.ExitButton->rect().center());
        const QPoint move = form.MoveButton->mapTo(&form, form.MoveButton->rect().center());
        const QPoint tray = form.TrayButton->mapTo(&form, form.TrayButton->rect().center());
        std::printf("w %llu %d %d %d %d %d %d %d %d\n",
                    static_cast<unsigned long long>(form.winId()), update.x(), update.y(), exit.x(),
                    exit.y(), move.x(), move.y(), tray.x(), tray.y());
        std::fflush(stdout);
        return application.exec();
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
    return application.exec();
}
