// Measurements of the player for bench/player.sh: time to the first audio
// heard on the sound server, and what playing costs. Run by the script,
// which serves the stream and compares with the mpv command-line player.
//
//   tunelark_player_bench latency <url>            player: ms from Navigate to first audio
//   tunelark_player_bench latency <url> --prepare-ms N
//                                                  the same after Prepare() N ms before
//   tunelark_player_bench latency <url> -- <cmd..>  the same for a command started instead
//   tunelark_player_bench cost <url> <seconds>      player: CPU and memory while playing
//   tunelark_player_bench cost <url> <seconds> -- <cmd..>  the same for a command
//
// The cost is measured once playing has settled (5 s after the start) over
// the given seconds: CPU time of the process (with all its threads), and its
// resident memory then. For the player, the memory it adds is what this
// process held before the first Navigate subtracted: the libraries it shares
// with the window (Qt) are not counted as the player's.
// First audio is found on the monitor of the sound server's sink "null",
// recorded with parec: the time of a sample is the recording's start (the
// earliest that any block could have been captured, over all blocks) plus
// its place in the recording, so the monitor's block size does not matter.

#include "core/PlayerPage.h"
#include "platform/player/host/StreamPlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <unistd.h>

namespace {

constexpr double BytesPerSecond = 44100.0 * 4;

// Resident memory of a process in kB (VmRSS, or VmHWM for its peak).
long MemoryKb(const char* field, const QString& pid = QStringLiteral("self")) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field)) + 1)
                .trimmed()
                .split(' ')
                .value(0)
                .toLong();
        }
    }
    return -1;
}

// CPU time (user + system) of a process and all its threads, in seconds.
double CpuSeconds(const QString& pid = QStringLiteral("self")) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // Fields after the command name, which may hold spaces: utime and stime
    // are the 14th and 15th fields of the line.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

QString Page(const QString& url) {
    return QString::fromStdString(tunelark::PlayerPageAddress(url.toStdString()));
}

class MonitorRecording {
  public:
    MonitorRecording() {
        QObject::connect(&parec_, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray chunk = parec_.readAllStandardOutput();
            data_ += chunk;
            const double at = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
            origin_ =
                std::min(origin_, at - static_cast<double>(data_.size()) / BytesPerSecond * 1000);
        });
        clock_.start();
        parec_.start(QStringLiteral("parec"),
                     {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
                      QStringLiteral("null.monitor"), QStringLiteral("--format=s16le"),
                      QStringLiteral("--rate=44100"), QStringLiteral("--channels=2")});
    }
    ~MonitorRecording() {
        parec_.kill();
        parec_.waitForFinished(3000);
    }

    bool Started() { return parec_.waitForStarted(5000); }
    double Now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }

    // Time (ms on Now()'s clock) of the first loud sample after `after`, or
    // a negative value while there is none.
    double FirstSoundAfter(double after) const {
        const double startByte = std::max(0.0, (after - origin_) / 1000 * BytesPerSecond);
        for (auto i = static_cast<qsizetype>(startByte) & ~qsizetype{3}; i + 1 < data_.size();
             i += 2) {
            std::int16_t sample = 0;
            std::memcpy(&sample, data_.constData() + i, sizeof sample);
            if (sample > 2000 || sample < -2000) {
                return origin_ + static_cast<double>(i) / BytesPerSecond * 1000;
            }
        }
        return -1;
    }

  private:
    QProcess parec_;
    QElapsedTimer clock_;
    QByteArray data_;
    double origin_ = std::numeric_limits<double>::max();
};

void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Engine options to try on top of the player's own, from
// TUNELARK_BENCH_ENGINE_OPTIONS ("name=value,name=value").
tunelark::platform::PlayerSettings TrialSettings() {
    tunelark::platform::PlayerSettings settings;
    const QByteArray trial = qgetenv("TUNELARK_BENCH_ENGINE_OPTIONS");
    for (const QByteArray& option : trial.split(',')) {
        const qsizetype equals = option.indexOf('=');
        if (equals > 0) {
            settings.engineOptions.emplace_back(option.left(equals), option.mid(equals + 1));
        }
    }
    return settings;
}

int Latency(const QString& url, const QStringList& command, int prepareMs) {
    MonitorRecording monitor;
    if (!monitor.Started()) {
        std::fprintf(stderr, "parec did not start\n");
        return 1;
    }
    Wait(1500); // the recording runs steadily before anything plays

    // The window's player: the first page loads the player module, as in the
    // program, so its load counts in the time to the first audio.
    tunelark::platform::StreamPlayer player(TrialSettings());
    QProcess other;
    if (prepareMs >= 0 && command.isEmpty()) {
        // A double click: its first press prepares the player, the second
        // plays, prepareMs later; the time counts from the second.
        player.Prepare();
        Wait(prepareMs);
    }
    const double start = monitor.Now();
    if (command.isEmpty()) {
        player.Navigate(Page(url));
    } else {
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(command.front(), command.mid(1));
    }
    double heard = -1;
    QElapsedTimer waited;
    waited.start();
    while (heard < 0 && waited.elapsed() < 15000) {
        Wait(20);
        heard = monitor.FirstSoundAfter(start);
    }
    Wait(300); // blocks that arrive late may move the recording's start earlier
    heard = monitor.FirstSoundAfter(start);
    player.Navigate(Page("blank"));
    if (other.state() != QProcess::NotRunning) {
        other.kill();
        other.waitForFinished(3000);
    }
    if (heard < 0) {
        std::printf("first-audio-ms none\n");
        return 1;
    }
    std::printf("first-audio-ms %.1f\n", heard - start);
    return 0;
}

int Cost(const QString& url, int seconds, const QStringList& command) {
    const long before = MemoryKb("VmRSS:");
    // The window's player: the first page loads the player module, as in the
    // program, so its load counts in the time to the first audio.
    tunelark::platform::StreamPlayer player;
    QProcess other;
    QString pid = QStringLiteral("self");
    if (command.isEmpty()) {
        player.Navigate(Page(url));
    } else {
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(command.front(), command.mid(1));
        if (!other.waitForStarted(5000)) {
            std::fprintf(stderr, "%s did not start\n", qPrintable(command.front()));
            return 1;
        }
        pid = QString::number(other.processId());
    }
    Wait(5000);
    const double cpuStart = CpuSeconds(pid);
    Wait(seconds * 1000);
    const double cpu = CpuSeconds(pid) - cpuStart;
    const long rss = MemoryKb("VmRSS:", pid);
    const long peak = MemoryKb("VmHWM:", pid);
    const bool playing = command.isEmpty()
                             ? player.State() == tunelark::platform::PlayerState::Playing
                             : other.state() == QProcess::Running;
    std::printf("playing %s\ncpu-s %.2f\nrss-kb %ld\nrss-peak-kb %ld\nrss-before-kb %ld\n",
                playing ? "yes" : "no", cpu, rss, peak, command.isEmpty() ? before : 0);
    player.Navigate(Page("blank"));
    if (other.state() != QProcess::NotRunning) {
        other.kill();
        other.waitForFinished(3000);
    }
    return playing ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("latency")) {
        const qsizetype dashes = args.indexOf(QStringLiteral("--"));
        const qsizetype prepare = args.indexOf(QStringLiteral("--prepare-ms"));
        const int prepareMs =
            prepare > 0 && prepare + 1 < args.size() ? args[prepare + 1].toInt() : -1;
        return Latency(args[2], dashes < 0 ? QStringList() : args.mid(dashes + 1), prepareMs);
    }
    if (args.size() >= 4 && args[1] == QLatin1String("cost")) {
        const qsizetype dashes = args.indexOf(QStringLiteral("--"));
        return Cost(args[2], args[3].toInt(), dashes < 0 ? QStringList() : args.mid(dashes + 1));
    }
    std::fprintf(stderr,
                 "usage: %s latency <url> [-- command...] | cost <url> <seconds> [-- command...]\n",
                 argv[0]);
    return 2;
}
