// The engine a press prepares: it starts off the GUI thread, the load that
// follows plays on it, and when no stream comes it ends again with its
// threads. Decoded audio goes to a raw file (the engine's pcm output).

#include "Pcm.h"
#include "StreamServer.h"

#include "platform/player/module/PlayerBrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;
using tunelark::platform::PlayerBrowser;
using tunelark::platform::PlayerState;
using tunelark::test::Fixtures;
using tunelark::test::PcmSettings;
using tunelark::test::SoundWatch;
using tunelark::test::StreamFor;
using tunelark::test::StreamServer;

// Threads of this process now.
int Threads() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

class PreparedEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Fixtures().error.isEmpty()) {
            GTEST_SKIP() << "no audio fixtures: " << Fixtures().error.toStdString();
        }
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(server_.Listen());
        server_.AddRoute("/live.mp3", StreamServer::EndlessRoute(Fixtures().mp3));
        pcm_ = dir_.filePath(QStringLiteral("out.raw"));
        // The engine's own threads come and go with it; what runs before
        // any engine is the baseline.
        QTest::qWait(0);
        threadsBefore_ = Threads();
    }

    PlayerBrowser& MakePlayer(std::chrono::milliseconds keep) {
        PlayerBrowser::Settings settings = PcmSettings(pcm_);
        settings.preparedEngineKeep = keep;
        player_ = std::make_unique<PlayerBrowser>(std::move(settings));
        return *player_;
    }
    void Play() {
        player_->Load(StreamFor(server_.Url(QStringLiteral("/live.mp3")).toStdString()));
    }
    bool HearSoundWithin(int ms) {
        SoundWatch watch(pcm_);
        return QTest::qWaitFor([&] { return watch.Heard(); }, ms);
    }
    // The engine is gone with every thread it had, and nothing is under way.
    bool LetGoWithin(int ms) {
        return QTest::qWaitFor(
            [&] {
                return !player_->EngineStarted() && player_->AtRest() &&
                       Threads() == threadsBefore_;
            },
            ms);
    }

    QTemporaryDir dir_;
    StreamServer server_;
    QString pcm_;
    int threadsBefore_ = 0;
    std::unique_ptr<PlayerBrowser> player_;
};

TEST_F(PreparedEngine, APressThatNoPlayFollowsLetsGoOfTheEngineAndItsThreads) {
    PlayerBrowser& player = MakePlayer(1500ms);
    player.Prepare();
    // Prepare returns before the engine runs: it starts on a thread.
    EXPECT_FALSE(player.EngineStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.EngineStarted(); }, 10000));
    EXPECT_GT(Threads(), threadsBefore_);
    EXPECT_EQ(player.State(), PlayerState::Idle);

    EXPECT_TRUE(LetGoWithin(10000)) << Threads() << " threads, " << threadsBefore_ << " before";
    EXPECT_EQ(server_.RequestCount("/live.mp3"), 0);

    // Another press starts another engine, which goes the same way.
    player.Prepare();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.EngineStarted(); }, 10000));
    EXPECT_TRUE(LetGoWithin(10000)) << Threads() << " threads, " << threadsBefore_ << " before";
}

TEST_F(PreparedEngine, ThePlayAfterThePressPlaysOnThePreparedEngineWhichThenStays) {
    constexpr std::chrono::milliseconds keep = 300ms;
    PlayerBrowser& player = MakePlayer(keep);
    player.Prepare();
    // Fires after the player's own wait for a stream has ended: that timer
    // is a coarse one, which Qt fires at most 5% of its time late.
    QTimer pastTheWait;
    pastTheWait.setSingleShot(true);
    pastTheWait.setTimerType(Qt::PreciseTimer);
    pastTheWait.start(keep * 21 / 20 + 1ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.EngineStarted(); }, 10000));
    const int withEngine = Threads();
    Play();
    EXPECT_TRUE(HearSoundWithin(10000)) << player.LastError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.State() == PlayerState::Playing; }, 10000));
    // Past the time a prepared engine waits: a used one stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pastTheWait.isActive(); }, 10000));
    EXPECT_TRUE(player.EngineStarted());
    EXPECT_EQ(server_.RequestCount("/live.mp3"), 1);
    EXPECT_GE(Threads(), withEngine);
}

// The second press may come while the engine still starts: the load waits
// for it, and nothing it asked is lost.
TEST_F(PreparedEngine, APlayWhileTheEngineStartsWaitsForIt) {
    struct Case {
        const char* what;
        bool prepare;
    };
    for (const Case c : {Case{"prepared just before", true}, Case{"not prepared", false}}) {
        SCOPED_TRACE(c.what);
        PlayerBrowser& player = MakePlayer(5000ms);
        if (c.prepare) {
            player.Prepare();
        }
        Play();
        EXPECT_FALSE(player.EngineStarted()); // the load returned before the start ended
        EXPECT_TRUE(HearSoundWithin(10000)) << player.LastError().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return player.State() == PlayerState::Playing; }, 10000));
        player_.reset();
    }
    EXPECT_EQ(server_.RequestCount("/live.mp3"), 2);
}

// Stop (a page with nothing to play) after the press, then nothing: the
// engine goes as if nothing had been asked of it.
TEST_F(PreparedEngine, AStopAfterThePressLeavesNothingBehind) {
    PlayerBrowser& player = MakePlayer(800ms);
    player.Prepare();
    player.Load(StreamFor("blank"));
    EXPECT_TRUE(LetGoWithin(10000)) << Threads() << " threads, " << threadsBefore_ << " before";
    EXPECT_EQ(player.State(), PlayerState::Idle);
    EXPECT_TRUE(player.LastError().isEmpty()) << player.LastError().toStdString();
}

// A player that goes while its engine starts, runs or ends takes everything
// of the engine with it, whatever moment it goes at.
TEST_F(PreparedEngine, APlayerThatGoesAtAnyMomentLeavesNoThread) {
    for (const int after : {0, 5, 20, 50, 100, 200}) {
        SCOPED_TRACE(after);
        MakePlayer(30ms).Prepare();
        QTest::qWait(after);
        player_.reset();
        EXPECT_EQ(Threads(), threadsBefore_);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
