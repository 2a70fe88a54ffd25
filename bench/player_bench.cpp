// Measurements of the player for bench/player.sh: time to the first audio
// heard on the sound server, and what playing costs. Run by the script,
// which serves the stream and compares with the mpv command-line player.
//
//   tunelark_player_bench latency <url>            player: ms from Navigate to first audio
//   tunelark_player_bench latency <url> -- <cmd..>  the same for a command started instead
//   tunelark_player_bench cost <url> <seconds>      player: CPU and memory while playing
//   tunelark_player_bench cost <url> <seconds> -- <cmd..>  the same for a command
//
// The cost is measured once playing has settled (5 s after the start) over
// the given seconds: CPU time of the process (with all its threads), and its
// resident memory then. For the player, the memory it adds is what this
// process held before the first Navigate subtracted: the libraries it shares
// with the window (Qt) are not counted as the player's.
// First audio (bench/SoundWatch.h): the hand-over, when the sound server's
// new stream appears, and the first loud sample on its sink's monitor.

#include "ProcessFamily.h"
#include "SoundWatch.h"

#include "core/PlayerPage.h"
#include "platform/player/host/StreamPlayer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {

QString Page(const QString& url) {
    return QString::fromStdString(tunelark::PlayerPageAddress(url.toStdString()));
}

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

int Latency(const QString& url, const QStringList& command) {
    bench::SoundWatch watch;
    if (!watch.Started()) {
        std::fprintf(stderr, "pactl or parec did not start\n");
        return 1;
    }
    Wait(1500); // the recording runs steadily before anything plays

    // The window's player: the first page loads the player module, as in the
    // program, so its load counts in the time to the first audio.
    tunelark::platform::StreamPlayer player(TrialSettings());
    QProcess other;
    const double start = watch.Now();
    if (command.isEmpty()) {
        player.Navigate(Page(url));
    } else {
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(command.front(), command.mid(1));
    }
    const int result = bench::PrintFirstAudio(watch, start);
    player.Navigate(Page("blank"));
    if (other.state() != QProcess::NotRunning) {
        other.kill();
        other.waitForFinished(3000);
    }
    return result;
}

int Cost(const QString& url, int seconds, const QStringList& command) {
    const long long before = bench::StatusKb(QCoreApplication::applicationPid(), "VmRSS:");
    // The window's player: the first page loads the player module, as in the
    // program, so its load counts in the time to the first audio.
    tunelark::platform::StreamPlayer player(TrialSettings());
    QProcess other;
    qint64 pid = QCoreApplication::applicationPid();
    if (command.isEmpty()) {
        player.Navigate(Page(url));
    } else {
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(command.front(), command.mid(1));
        if (!other.waitForStarted(5000)) {
            std::fprintf(stderr, "%s did not start\n", qPrintable(command.front()));
            return 1;
        }
        pid = other.processId();
    }
    Wait(5000);
    const double cpuStart = bench::CpuSeconds(pid);
    Wait(seconds * 1000);
    const double cpu = bench::CpuSeconds(pid) - cpuStart;
    const long long rss = bench::StatusKb(pid, "VmRSS:");
    const long long peak = bench::StatusKb(pid, "VmHWM:");
    const bool playing = command.isEmpty()
                             ? player.State() == tunelark::platform::PlayerState::Playing
                             : other.state() == QProcess::Running;
    std::printf("playing %s\ncpu-s %.2f\nrss-kb %lld\nrss-peak-kb %lld\nrss-before-kb %lld\n",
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
        return Latency(args[2], dashes < 0 ? QStringList() : args.mid(dashes + 1));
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
