// The program entry: the command line, one Tunelark a session, the
// application object, the main window and what accompanies it on the
// desktop, the message loop.

#include "TunelarkConfig.h"
#include "app/CommandLine.h"
#include "app/KeepRequest.h"
#include "app/OneInstance.h"
#include "core/ListUpdate.h"
#include "platform/desktop/DisplayCheck.h"
#include "platform/desktop/ExitWatchdog.h"
#include "platform/desktop/Fonts.h"
#include "platform/instance/SingleInstance.h"
#include "platform/mpris/SessionBus.h"
#include "platform/pageview/host/BrowserEngine.h"
#include "platform/state/DesktopFiles.h"
#include "platform/store/StationListLocation.h"
#include "ui/DesktopCompanion.h"
#include "ui/KeepControl.h"
#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <utility>

namespace {

QStringList CommandLineArguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char* argv[]) {
    namespace tp = tunelark::platform;
    // Read before anything else: --help, --version and --keep need no display.
    {
        const QStringList given = CommandLineArguments(argc, argv);
        const tunelark::CommandLine commandLine = tunelark::ParseCommandLine(given);
        if (const auto code = tunelark::Answer(commandLine, given.value(0)))
            return *code;
        // `tunelark --keep` asks the running program and ends.
        if (commandLine.action == tunelark::CommandLine::Action::Keep) {
            tp::KeepSessionBusFromAutolaunching();
            QCoreApplication request(argc, argv);
            return tunelark::RequestKeep();
        }
    }
    if (!tp::DisplayReachable(argc, argv))
        return 1;
    // Before the application object, whose X11 platform takes the
    // launcher's DESKTOP_STARTUP_ID out of the environment.
    const tp::Activation activation = tp::Activation::FromEnvironment();
    // The browser engine's settings must be made before the application
    // object exists.
    tp::PrepareBrowserEngine();
    tp::KeepSessionBusFromAutolaunching();
    tp::EngineArguments arguments(argc, argv);
    TApplication application(arguments.Count(), arguments.Values());
    // The program ends when its main window closes, not when the last
    // visible window does: a message box closed while the window sits in the
    // tray must not end it.
    application.setQuitOnLastWindowClosed(false);

    // A Tunelark that runs already in this session shows its window; this
    // start ends here, before it reads or writes anything of its own.
    tp::SingleInstance instance(QDBusConnection::sessionBus());
    if (const auto code = tunelark::JoinRunningTunelark(instance, activation)) {
        tp::EndWithin(tp::TeardownLimit, *code);
        return *code;
    }

    tp::RegisterTahoma();
    application.setWindowIcon(ApplicationIcon());

    // The station list beside the executable while its folder is writable,
    // else the per-user one; the update asks the program's web site.
    const std::string programFolder =
        QFile::encodeName(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()))
            .toStdString();
    WindowPlaces places{tp::LocateStationList(programFolder),
                        tunelark::ListAddress(tunelark::config::SiteHost)};

    // The volume and the last station of the last run, and the listener's
    // settings: small files, read with a bound; whatever is wrong with them
    // gives the defaults and at most a line on standard error.
    DesktopSetup desktop;
    desktop.places = tp::LocateDesktopFiles();
    desktop.report = tp::FirstLineOnly(tp::StandardErrorReport());
    desktop.state = tp::LoadDesktopState(desktop.places, desktop.report);
    desktop.settings = tp::LoadSettings(desktop.places, tp::StandardErrorReport());
    desktop.bus = QDBusConnection::sessionBus();

    // Sets Form1 before it builds itself, then runs FormCreate.
    TForm1 form(std::move(places));
    DesktopCompanion companion(form, std::move(desktop));
    tunelark::ShowOnLaterStarts(instance, form);
    // Keep, asked for by `tunelark --keep` over the bus or by the button on
    // the now-playing notification, is Ctrl+S in the window.
    const QString keep = QString::fromLatin1(KeepControl::ActionName);
    instance.AddAction(keep, [&form, keep] { return form.SongKeep->RunAction(keep); });
    companion.SetNotificationActions({{keep, QStringLiteral("Keep")}});
    QObject::connect(&companion, &DesktopCompanion::notificationAction, &form,
                     [&form, keep](const QString& key) {
                         if (key == keep)
                             form.SongKeep->Keep();
                     });
    // The loop ends when Form1 has closed, whatever other windows think:
    // quit() would first ask every top-level widget to close, and the page
    // view's embedded window, a top-level widget to Qt, cannot. From then on
    // the program is ending, and the bound on its end runs: hiding the window
    // on Wayland can already wait for the toolkit's stuck event thread.
    QObject::connect(&form, &TForm1::Closed, &application, [] {
        tp::EndWithin(tp::TeardownLimit, 0);
        QCoreApplication::exit(0);
    });
    form.show();
    const int code = application.exec();
    // The window, the engines and the toolkit are taken down after this; a
    // teardown that hangs (Qt's Wayland display can) must not keep the
    // ended program running.
    tp::EndWithin(tp::TeardownLimit, code);
    return code;
}
