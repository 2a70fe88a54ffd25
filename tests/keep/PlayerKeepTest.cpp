// "Keep" in the player, end to end: the player browser plays the song
// station in real time, Keep is pressed in the middle of a song, and the
// kept file is decoded to find the song's first and last second.
//
// Tolerance: the song's title comes in the first metadata block after the
// song began, so a song is known to about one metadata interval (1 s at
// 128 kbit/s; about 5 s for the Vorbis fixture, whose encoder spends few
// bits on a tone, less the Ogg page it comes early). The file must hold
// the whole song, less at most that, and at most a lead (one interval, at
// least 1 s) of the song before it and an interval of the song after it.

#include "Pcm.h"
#include "SongServer.h"
#include "SongTimes.h"
#include "ToneTrack.h"
#include "core/PlayerPage.h"
#include "platform/player/host/StreamPlayer.h"
#include "platform/player/module/PlayerBrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <memory>
#include <optional>
#include <string>

namespace {

using tunelark::KeepAnswer;
using tunelark::KeepProblem;
using tunelark::KeepReport;
using tunelark::platform::PlayerBrowser;
using tunelark::platform::PlayerState;
using namespace std::chrono_literals;
using tunelark::test::StreamFor;

constexpr int MetaInt = SongMetaInt;
const char Station[] = "Lab FM";

// The tags ffprobe reads in `path`, as "key=value" lines, keys in lower case.
QString Tags(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format_tags:stream_tags"), QStringLiteral("-of"),
                 QStringLiteral("default=nw=1"), path});
    if (!probe.waitForFinished(30000)) {
        return {};
    }
    QString out;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0) {
            out += line.left(equals).toLower() + line.mid(equals) + '\n';
        }
    }
    return out;
}

class PlayerKeep : public testing::TestWithParam<SongFormat> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SongFixturesReady());
        ASSERT_TRUE(music_.isValid());
        ASSERT_TRUE(server_.Listen());
        server_.AddIcyRoute("/station", {GetParam(), MetaInt, Burst(GetParam()), 1.0});
        server_.AddIcyRoute("/other", {SongFormat::Mp3, MetaInt, 1.0, 1.0});
        PlayerBrowser::Settings settings;
        settings.engineOptions = {{"ao", "null"}}; // keeps real time, as a sound card does
        settings.pollInterval = 200ms;
        settings.keptMusicFolder = music_.path().toStdString();
        player_ = std::make_unique<PlayerBrowser>(std::move(settings));
        QObject::connect(player_.get(), &PlayerBrowser::Kept,
                         [this](const KeepReport& report) { reports_.push_back(report); });
        QObject::connect(player_.get(), &PlayerBrowser::TitleChanged,
                         [this](const QString& title) { titles_.append(title); });
    }

    void Play(const QByteArray& path) { player_->Load(StreamFor(server_.Url(path).toStdString())); }
    bool TitleWithin(int song, int ms) {
        return QTest::qWaitFor([&] { return titles_.contains(SongRun::Title(song)); }, ms);
    }
    // Waits until `seconds` more of the stream have played.
    bool PlayOn(double seconds) {
        std::optional<double> from;
        return QTest::qWaitFor(
            [&] {
                const auto at = player_->Recovery().LastPlaybackTime();
                if (!at) {
                    return false;
                }
                from = from.value_or(at->count());
                return at->count() >= *from + seconds;
            },
            int(seconds * 1000) + 10000);
    }
    std::string Seen() const { return titles_.join(QStringLiteral(" | ")).toStdString(); }
    bool ReportsWithin(std::size_t count, int ms) {
        return QTest::qWaitFor([&] { return reports_.size() >= count; }, ms);
    }
    QString Folder() const { return music_.filePath(QStringLiteral("Tunelark")); }
    // The files in the kept folder, hidden ones included.
    QStringList Files() const {
        return QDir(Folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir music_;
    SongServer server_;
    std::unique_ptr<PlayerBrowser> player_;
    std::vector<KeepReport> reports_;
    QStringList titles_;
};

// Pressed twice in the middle of song 2: one file, song 2 from its first
// second to its last, named and tagged.
TEST_P(PlayerKeep, MidSongHoldsTheWholeSongOnce) {
    const SongFormat format = GetParam();
    Play("/station");
    ASSERT_TRUE(TitleWithin(2, 30000)) << Seen() << player_->LastError().toStdString();
    // Well inside the song: the title's time comes from the engine a moment
    // after the title.
    ASSERT_TRUE(PlayOn(1.5));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return player_->Keep(Station) != KeepAnswer::NothingPlaying; }, 5000));
    EXPECT_EQ(player_->Keep(Station), KeepAnswer::AlreadyKeeping);
    ASSERT_TRUE(ReportsWithin(1, 30000));
    // The song ended with its title: nothing more comes of the two presses.
    ASSERT_TRUE(TitleWithin(4, 30000)) << Seen();
    ASSERT_EQ(reports_.size(), 1u);
    const KeepReport& report = reports_.front();
    ASSERT_TRUE(report.Kept()) << tunelark::KeepLine(report);
    const QString name = QStringLiteral("Artist 2 - Song 2 (Lab FM).") + KeptExtension(format);
    EXPECT_EQ(QString::fromStdString(report.file), name);
    EXPECT_EQ(Files(), QStringList{name});

    const QString path = QDir(Folder()).filePath(name);
    const ToneTrack track = TrackTones(path);
    ASSERT_TRUE(track.error.isEmpty()) << track.error.toStdString();
    ExpectWholeSong(track.SecondsOf(2), format);
    EXPECT_LE(track.SecondsOf(1), Lead(format) + Grain(format));
    EXPECT_LE(track.SecondsOf(3), Interval(format) + Grain(format));
    EXPECT_EQ(track.SecondsOf(0) + track.SecondsOf(4), 0.0);

    const QString tags = Tags(path);
    EXPECT_TRUE(tags.contains(QStringLiteral("title=Song 2\n"))) << tags.toStdString();
    EXPECT_TRUE(tags.contains(QStringLiteral("artist=Artist 2\n"))) << tags.toStdString();
    EXPECT_TRUE(tags.contains(QStringLiteral("=Lab FM\n"))) << tags.toStdString();
}

// Another station ends the file: the song up to the press of the other
// station, and no more.
TEST_P(PlayerKeep, AnotherStationEndsTheFile) {
    Play("/station");
    ASSERT_TRUE(TitleWithin(1, 30000)) << Seen() << player_->LastError().toStdString();
    ASSERT_TRUE(PlayOn(0.5));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return player_->Keep(Station) != KeepAnswer::NothingPlaying; }, 5000));
    ASSERT_TRUE(PlayOn(2.0)); // some of song 1 after the press
    Play("/other");
    ASSERT_TRUE(ReportsWithin(1, 30000));
    const KeepReport& report = reports_.front();
    ASSERT_TRUE(report.Kept()) << tunelark::KeepLine(report);
    const ToneTrack track =
        TrackTones(QDir(Folder()).filePath(QString::fromStdString(report.file)));
    ASSERT_TRUE(track.error.isEmpty()) << track.error.toStdString();
    // From a lead before the title (which is up to an interval late) to
    // 2.5 s after it, and the little the engine had read ahead.
    EXPECT_GT(track.SecondsOf(1), 2.0);
    EXPECT_LT(track.SecondsOf(1), Lead(GetParam()) + Interval(GetParam()) + 3.0);
    EXPECT_EQ(track.SecondsOf(2), 0.0);
    EXPECT_EQ(Files().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayerKeep,
                         testing::Values(SongFormat::Mp3, SongFormat::Aac, SongFormat::Vorbis),
                         [](const auto& info) { return std::string(KeptExtension(info.param)); });

// A stream without titles keeps the audio held up to the press; nothing
// plays: nothing to keep.
TEST(PlayerKeepWithoutTitles, TheAudioHeldUpToThePress) {
    ASSERT_TRUE(SongFixturesReady());
    QTemporaryDir music;
    SongServer server;
    ASSERT_TRUE(server.Listen());
    server.AddHlsRoute("/live/index.m3u8", {4, 1.0});
    PlayerBrowser::Settings settings;
    settings.engineOptions = {{"ao", "null"}};
    settings.pollInterval = 200ms;
    settings.keptMusicFolder = music.path().toStdString();
    PlayerBrowser player(settings);
    std::vector<KeepReport> reports;
    QObject::connect(&player, &PlayerBrowser::Kept,
                     [&](const KeepReport& report) { reports.push_back(report); });
    EXPECT_EQ(player.Keep(Station), KeepAnswer::NothingPlaying);

    player.Load(StreamFor(server.Url("/live/index.m3u8").toStdString()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto at = player.Recovery().LastPlaybackTime();
            return at && *at >= 6s;
        },
        30000))
        << player.LastError().toStdString();
    EXPECT_EQ(player.Keep(Station), KeepAnswer::Held);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 30000));
    ASSERT_TRUE(reports.front().Kept()) << tunelark::KeepLine(reports.front());
    EXPECT_EQ(reports.front().file, "Lab FM.aac");
    const ToneTrack track = TrackTones(
        music.filePath(QStringLiteral("Tunelark/") + QString::fromStdString(reports.front().file)));
    ASSERT_TRUE(track.error.isEmpty()) << track.error.toStdString();
    EXPECT_GE(track.seconds, 5.0);
}

// The window's player, with the engine in its module: the callbacks the
// window sets on the module leave the recorder its titles, so that Keep
// names and cuts the song.
TEST(PlayerKeepThroughTheModule, KeepsTheTitledSong) {
    ASSERT_TRUE(SongFixturesReady());
    QTemporaryDir music;
    SongServer server;
    ASSERT_TRUE(server.Listen());
    server.AddIcyRoute("/station", {SongFormat::Mp3, MetaInt, 1.0, 1.0});
    tunelark::platform::PlayerSettings settings;
    settings.engineOptions = {{"ao", "null"}};
    settings.keptMusicFolder = music.path().toStdString();
    tunelark::platform::StreamPlayer player(settings);
    QStringList titles;
    std::vector<KeepReport> reports;
    QObject::connect(&player, &tunelark::platform::StreamPlayer::TitleChanged,
                     [&](const QString& title) { titles.append(title); });
    QObject::connect(&player, &tunelark::platform::StreamPlayer::Kept,
                     [&](const KeepReport& report) { reports.push_back(report); });

    player.Navigate(
        QString::fromStdString(tunelark::PlayerPageAddress(server.Url("/station").toStdString())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return titles.contains(SongRun::Title(2)); }, 30000))
        << titles.join(QStringLiteral(" | ")).toStdString() << player.LastError().toStdString();
    // Pressed a second and a half into the song, as a listener would: the
    // stream itself is the clock here.
    QTest::qWait(1500);
    std::optional<KeepAnswer> answer;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            answer = player.Keep(QString::fromLatin1(Station));
            return answer != KeepAnswer::NothingPlaying;
        },
        5000));
    EXPECT_EQ(answer, KeepAnswer::Keeping);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 30000));
    ASSERT_TRUE(reports.front().Kept()) << tunelark::KeepLine(reports.front());
    EXPECT_EQ(reports.front().file, "Artist 2 - Song 2 (Lab FM).mp3");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // the engine reads numbers the C way
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
