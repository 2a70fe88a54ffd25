// What keeping relies on in the audio engine (libmpv), against the song
// station: the engine holds the stream it played, writes a held range in the
// stream's own codec (`dump-cache`), switches ICY titles in step with the
// audio, and closes a continuous dump completely when told to stop. If an
// engine update changes any of it, these fail before the player does.

#include "SongServer.h"
#include "SongTimes.h"
#include "ToneTrack.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <mpv/client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct MpvDeleter {
    void operator()(mpv_handle* handle) const noexcept { mpv_terminate_destroy(handle); }
};
using Mpv = std::unique_ptr<mpv_handle, MpvDeleter>;

// Both the station and the engine run at four times real time.
constexpr double Speed = 4.0;
constexpr int MetaInt = SongMetaInt;

class Engine {
  public:
    explicit Engine(const QString& address) : mpv_(mpv_create()) {
        const std::pair<const char*, const char*> options[] = {
            {"config", "no"},
            {"terminal", "no"},
            {"video", "no"},
            {"vo", "null"},
            {"ao", "null"},
            {"speed", "4"},
            {"demuxer-max-bytes", "4MiB"},
            {"demuxer-max-back-bytes", "16MiB"},
            {"demuxer-lavf-probesize", "2048"},
            {"demuxer-lavf-analyzeduration", "0.1"},
        };
        for (const auto& [name, value] : options) {
            mpv_set_option_string(mpv_.get(), name, value);
        }
        mpv_initialize(mpv_.get());
        mpv_observe_property(mpv_.get(), 0, "metadata/by-key/icy-title", MPV_FORMAT_STRING);
        const std::string url = address.toStdString();
        const char* load[] = {"loadfile", url.c_str(), nullptr};
        mpv_command(mpv_.get(), load);
    }

    double Position() {
        double position = -1.0;
        mpv_get_property(mpv_.get(), "playback-time", MPV_FORMAT_DOUBLE, &position);
        return position;
    }

    // Events until `done` or the deadline; titles are noted with the
    // position at which they came.
    bool Run(const std::function<bool()>& done, int deadlineMs) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > deadlineMs) {
                return false;
            }
            const mpv_event* event = mpv_wait_event(mpv_.get(), 0.05);
            if (event->event_id == MPV_EVENT_PROPERTY_CHANGE) {
                const auto* property = static_cast<const mpv_event_property*>(event->data);
                if (property->format == MPV_FORMAT_STRING) {
                    titles.push_back({*static_cast<char**>(property->data), Position()});
                }
            } else if (event->event_id == MPV_EVENT_COMMAND_REPLY) {
                replies.push_back({event->reply_userdata, event->error});
            }
        }
        return true;
    }

    void Command(std::uint64_t tag, const std::vector<std::string>& words) {
        std::vector<const char*> args;
        for (const std::string& word : words) {
            args.push_back(word.c_str());
        }
        args.push_back(nullptr);
        mpv_command_async(mpv_.get(), tag, args.data());
    }

    bool Replied(std::uint64_t tag) const {
        for (const auto& reply : replies) {
            if (reply.first == tag) {
                return true;
            }
        }
        return false;
    }

    std::optional<double> TitleAt(const QByteArray& title) const {
        for (const auto& seen : titles) {
            if (seen.first == title.toStdString()) {
                return seen.second;
            }
        }
        return std::nullopt;
    }

    std::vector<std::pair<std::string, double>> titles;
    std::vector<std::pair<std::uint64_t, int>> replies;

  private:
    Mpv mpv_;
};

class EngineKeep : public testing::TestWithParam<SongFormat> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SongFixturesReady());
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(server_.Listen());
        server_.AddIcyRoute("/station", {GetParam(), MetaInt, Burst(GetParam()), Speed});
    }
    QString Kept(const char* extension) const {
        return dir_.filePath(QStringLiteral("kept.") + QString::fromLatin1(extension));
    }
    static const char* Extension() { return KeptExtension(GetParam()); }

    QTemporaryDir dir_;
    SongServer server_;
};

// Song 1 written from its title (less the lead) to song 2's title: the
// whole song, with at most a lead before it and an interval after.
TEST_P(EngineKeep, AHeldSongIsWrittenInItsOwnCodecFromItsTitle) {
    Engine engine(server_.Url("/station"));
    ASSERT_TRUE(engine.Run([&] { return engine.TitleAt(SongRun::Title(2)).has_value(); }, 30000))
        << "no title for song 2";
    const SongFormat format = GetParam();
    const double begins = *engine.TitleAt(SongRun::Title(1)) - Lead(format);
    const double ends = *engine.TitleAt(SongRun::Title(2));
    // Its title comes at most an interval after the song, an Ogg page early.
    EXPECT_GT(begins, SongRun::SongSeconds - Lead(format) - Grain(format));
    EXPECT_LT(begins, SongRun::SongSeconds - Lead(format) + Interval(format) + 0.1);

    const QString kept = Kept(Extension());
    engine.Command(
        1, {"dump-cache", std::to_string(begins), std::to_string(ends), kept.toStdString()});
    ASSERT_TRUE(engine.Run([&] { return engine.Replied(1); }, 10000));

    const ToneTrack track = TrackTones(kept);
    ASSERT_TRUE(track.error.isEmpty()) << track.error.toStdString();
    ExpectWholeSong(track.SecondsOf(1), format);
    EXPECT_LE(track.SecondsOf(0), Lead(format) + Grain(format));
    EXPECT_LE(track.SecondsOf(2), Interval(format) + Grain(format));
    EXPECT_EQ(track.SecondsOf(3) + track.SecondsOf(4), 0.0);
    EXPECT_NEAR(track.seconds, ends - begins, Grain(format));
}

// A continuous dump goes on with the stream until stopped, and the file is
// complete when the reply comes.
TEST_P(EngineKeep, AContinuousDumpIsCompleteWhenStopped) {
    Engine engine(server_.Url("/station"));
    ASSERT_TRUE(engine.Run([&] { return engine.TitleAt(SongRun::Title(1)).has_value(); }, 30000));
    const SongFormat format = GetParam();
    const double begins = *engine.TitleAt(SongRun::Title(1)) - Lead(format);
    const QString kept = Kept(Extension());
    engine.Command(1, {"dump-cache", std::to_string(begins), "no", kept.toStdString()});
    ASSERT_TRUE(engine.Run([&] { return engine.TitleAt(SongRun::Title(2)).has_value(); }, 30000));
    EXPECT_FALSE(engine.Replied(1));
    engine.Command(2, {"dump-cache", "0", "no", ""});
    ASSERT_TRUE(engine.Run([&] { return engine.Replied(1) && engine.Replied(2); }, 10000));

    const ToneTrack track = TrackTones(kept);
    ASSERT_TRUE(track.error.isEmpty()) << track.error.toStdString();
    ExpectWholeSong(track.SecondsOf(1), format);
    // Past the title of song 2 only by the title's lateness and what the
    // engine had read ahead (the station's one-second burst, and the stop's
    // way to the engine at four times real time).
    EXPECT_GT(track.SecondsOf(2), 0.0);
    EXPECT_LE(track.SecondsOf(2), Interval(format) + Grain(format) + 1.5);
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineKeep,
                         testing::Values(SongFormat::Mp3, SongFormat::Aac, SongFormat::Vorbis),
                         [](const auto& info) {
                             return info.param == SongFormat::Vorbis
                                        ? std::string("vorbis")
                                        : std::string(KeptExtension(info.param));
                         });

// Live HLS has no titles: what is held up to now is written, from where
// the engine joined.
TEST(EngineKeepHls, TheHeldAudioUpToNow) {
    ASSERT_TRUE(SongFixturesReady());
    QTemporaryDir dir;
    SongServer server;
    ASSERT_TRUE(server.Listen());
    server.AddHlsRoute("/live/index.m3u8", {4, Speed});
    Engine engine(server.Url("/live/index.m3u8"));
    ASSERT_TRUE(engine.Run([&] { return engine.Position() >= 8.0; }, 30000));
    const double now = engine.Position();
    const QString kept = dir.filePath(QStringLiteral("kept.aac"));
    engine.Command(1, {"dump-cache", "-1000000", std::to_string(now), kept.toStdString()});
    ASSERT_TRUE(engine.Run([&] { return engine.Replied(1); }, 10000));
    EXPECT_TRUE(engine.titles.empty() || engine.titles.back().first.empty());

    const ToneTrack track = TrackTones(kept);
    ASSERT_TRUE(track.error.isEmpty()) << track.error.toStdString();
    EXPECT_NEAR(track.seconds, now, 0.1);
    // The tones in order, without a hole.
    int last = -1;
    for (const ToneSpan& span : track.spans) {
        EXPECT_GE(span.song, last);
        last = span.song;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // the engine reads numbers the C way
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
