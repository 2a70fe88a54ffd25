// The program entry: the application object, the main window, the message
// loop. Of the command line it reads only --keep, a request to the running
// program.

#include "TunelarkConfig.h"
#include "app/CommandLine.h"
#include "app/KeepRequest.h"
#include "core/ListUpdate.h"
#include "platform/desktop/DisplayCheck.h"
#include "platform/desktop/ExitWatchdog.h"
#include "platform/desktop/Fonts.h"
#include "platform/mpris/SessionBus.h"
#include "platform/pageview/host/BrowserEngine.h"
#include "platform/store/StationListLocation.h"
#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <utility>

int main(int argc, char* argv[]) {
    // `tunelark --keep` asks the running program and ends; it needs no display.
    QStringList commandLine;
    for (int i = 0; i < argc; ++i) {
        commandLine.append(QString::fromLocal8Bit(argv[i]));
    }
    if (tunelark::ParseCommandLine(commandLine).action == tunelark::CommandLine::Action::Keep) {
        tunelark::platform::KeepSessionBusFromAutolaunching();
        QCoreApplication request(argc, argv);
        return tunelark::RequestKeep();
    }
    if (!tunelark::platform::DisplayReachable(argc, argv)) {
        return 1;
    }
    // The browser engine's settings must be made before the application
    // object exists.
    tunelark::platform::PrepareBrowserEngine();
    tunelark::platform::KeepSessionBusFromAutolaunching();
    tunelark::platform::EngineArguments arguments(argc, argv);
    TApplication application(arguments.Count(), arguments.Values());
    // The program ends when its main window closes, not when the last
    // visible window does: a message box closed while the window sits in the
    // tray must not end it.
    application.setQuitOnLastWindowClosed(false);
    tunelark::platform::RegisterTahoma();
    application.setWindowIcon(ApplicationIcon());

    // The station list beside the executable while its folder is writable,
    // else the per-user one; the update asks the program's web site.
    const std::string programFolder =
        QFile::encodeName(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()))
            .toStdString();
    WindowPlaces places{tunelark::platform::LocateStationList(programFolder),
                        tunelark::ListAddress(tunelark::config::SiteHost)};

    // Sets Form1 before it builds itself, then runs FormCreate.
    TForm1 form(std::move(places));
    // The loop ends when Form1 has closed, whatever other windows think:
    // quit() would first ask every top-level widget to close, and the page
    // view's embedded window, a top-level widget to Qt, cannot. From then on
    // the program is ending, and the bound on its end runs: hiding the window
    // on Wayland can already wait for the toolkit's stuck event thread.
    QObject::connect(&form, &TForm1::Closed, &application, [] {
        tunelark::platform::EndWithin(tunelark::platform::TeardownLimit, 0);
        QCoreApplication::exit(0);
    });
    form.show();
    const int code = application.exec();
    // The window, the engines and the toolkit are taken down after this; a
    // teardown that hangs (Qt's Wayland display can) must not keep the
    // ended program running.
    tunelark::platform::EndWithin(tunelark::platform::TeardownLimit, code);
    return code;
}
