/*
 * Prepares an end-to-end run: the program and its modules are copied into a test folder, its state
 * is directed there, and its sound goes to a null sink loaded for the test. MissingForPlayback is
 * the check to make first; the environment helpers each take an environment by value and return it
 * extended, so they can be chained before the program is started.
 */
#include "RealProgram.h"

#include "StreamServer.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

namespace tunelark::test {

QString InstallProgram(const QTemporaryDir& dir, const PlainStations& stations) {
    const QString program = dir.filePath(QStringLiteral("Tunelark"));
    // QFile::copy does not overwrite, so a second install into the same folder fails here. It also
    // copies the permissions, which keeps the program executable.
    if (!QFile::copy(QStringLiteral(TUNELARK_TEST_BIN_DIR "/Tunelark"), program)) {
        return {};
    }
    for (const char* module : {"libtunelark-player.so", "libtunelark-pageview.so"}) {
        if (!QFile::copy(QStringLiteral(TUNELARK_TEST_BIN_DIR "/") + QLatin1String(module),
                         dir.filePath(QLatin1String(module)))) {
            return {};
        }
    }
    const std::string list = PerLine(PlainList("e2e", stations, {}));
    QFile file(dir.filePath(QStringLiteral("Tunelark.dll")));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(list.data(), static_cast<qint64>(list.size())) !=
            static_cast<qint64>(list.size())) {
        return {};
    }
    return program;
}

QProcessEnvironment OwnStateFiles(QProcessEnvironment environment, const QTemporaryDir& dir) {
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    return environment;
}

QString MissingForPlayback(const QStringList& more) {
    QStringList tools = {QStringLiteral("Xvfb"), QStringLiteral("xdpyinfo"),
                         QStringLiteral("xdotool"), QStringLiteral("parec"),
                         QStringLiteral("pactl")};
    tools += more;
    for (const QString& tool : tools) {
        // The tools are looked up before pactl is run below; the first one missing is the one
        // reported.
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            return tool + QStringLiteral(" is missing");
        }
    }
    if (!Run(QStringLiteral("pactl"),
             {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
             .contains(QStringLiteral("null"))) {
        return QStringLiteral("no sound server with the sink \"null\"");
    }
    // The first call to Fixtures() generates the audio with external tools, so it comes after the
    // quicker checks.
    if (!Fixtures().error.isEmpty()) {
        return QStringLiteral("no audio fixtures: ") + Fixtures().error;
    }
    return {};
}

PrivateSink::PrivateSink() {
    static int made = 0;
    // The process id separates test programs running at once, the counter the sinks within one:
    // the second sink of process 1234 is "tunelark_e2e_1234_2".
    name_ =
        QStringLiteral("tunelark_e2e_%1_%2").arg(QCoreApplication::applicationPid()).arg(++made);
    // pactl prints the index of the loaded module. It is kept as text for the unload, and an empty
    // one means the sink is not ready.
    module_ = Run(QStringLiteral("pactl"),
                  {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                   QStringLiteral("sink_name=") + name_})
                  .trimmed();
}

PrivateSink::~PrivateSink() {
    if (Ready())
        Run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module_});
}

QProcessEnvironment PrivateSink::Environment(QProcessEnvironment environment) const {
    environment.insert(QStringLiteral("PULSE_SINK"), name_);
    return environment;
}

void PrivateSink::StartRecorder(QProcess& recorder) const {
    // The samples arrive on the recorder's standard output at 44100 * 2 channels * 2 bytes =
    // 176400 bytes a second. start() does not wait for parec to be running.
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
                    name_ + QStringLiteral(".monitor"), QStringLiteral("--format=s16le"),
                    QStringLiteral("--rate=44100"), QStringLiteral("--channels=2")});
}

} // namespace tunelark::test
