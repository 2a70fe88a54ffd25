// The window with what accompanies it on the desktop: the state restored at
// start, each title announced to a notification server of the tests' own on
// a private bus and kept in the history, Ctrl+C and the volume keys. The
// stations are served on loopback with titles in their streams. The suite
// runs offscreen, and again on an X display and on native Wayland.

#include "FormFixture.h"
#include "NotificationRecorder.h"
#include "Pcm.h"
#include "PrivateBus.h"
#include "StreamServer.h"
#include "Waits.h"
#include "WindowSuite.h"
#include "XSession.h"

#include "core/TitleHistory.h"
#include "platform/player/host/StreamPlayer.h"
#include "platform/state/DesktopFiles.h"
#include "ui/DesktopCompanion.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using tunelark::platform::StreamPlayer;
using tunelark::test::Fixtures;
using tunelark::test::PcmSettings;
using tunelark::test::PlainList;
using tunelark::test::PlainStation;
using tunelark::test::PrivateBus;
using tunelark::test::StreamServer;
using tunelark::test::WaitFor;

constexpr std::chrono::seconds Patience{15};

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

class DesktopWindow : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        if (!Fixtures().error.isEmpty())
            GTEST_SKIP() << "no audio fixtures: " << Fixtures().error.toStdString();
        ASSERT_TRUE(bus_.Ready()) << "no private session bus (dbus-daemon)";
        ASSERT_TRUE(server_.Listen());
        StreamServer::Route titled = StreamServer::EndlessRoute(Fixtures().mp3);
        titled.icyMetaInt = 4000;
        for (const char* path : {"/a.mp3", "/b.mp3", "/c.mp3"})
            server_.AddRoute(path, titled);
        placesOnDisk_ = tunelark::platform::DesktopPlacesIn(
            dir.filePath(QStringLiteral("state")).toStdString(),
            dir.filePath(QStringLiteral("config")).toStdString());
    }

    void TearDown() override {
        companion_.reset();
        elsewhere_.reset();
        FormFixture::TearDown();
    }

    PlainStation Station(const char* name, const char* path) {
        return {name, server_.Url(QLatin1String(path)).toStdString(), ""};
    }

    // The window on a list of these stations, with its audio going to a
    // file, and its companion given what the program's entry reads at start
    // from the state file as it is on disk now.
    void Start(const std::vector<PlainStation>& stations,
               tunelark::Settings settings = tunelark::Settings()) {
        companion_.reset();
        WriteList(PlainList("v1", stations, {}));
        TForm1& f = MakeForm();
        delete f.WebBrowser1;
        f.WebBrowser1 = new StreamPlayer(PcmSettings(dir.filePath(QStringLiteral("out.raw"))), &f);
        DesktopSetup setup;
        setup.places = placesOnDisk_;
        setup.report = [this](const std::string& line) { reports_.push_back(line); };
        setup.state = tunelark::platform::LoadDesktopState(setup.places, setup.report);
        setup.settings = settings;
        setup.bus = bus_.Connect(QStringLiteral("program%1").arg(++connections_));
        companion_ = std::make_unique<DesktopCompanion>(f, std::move(setup));
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        LookElsewhere();
    }

    // Another window is the active one, as when the listener works in
    // another program. A compositor that lets no client take the focus
    // (Wayland) gives it to the window mapped last.
    void LookElsewhere() {
        if (!elsewhere_) {
            elsewhere_ = std::make_unique<QWidget>();
            elsewhere_->resize(120, 80);
        }
        elsewhere_->show();
        elsewhere_->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return elsewhere_->isActiveWindow(); }));
    }
    // The window is the active one again; where the focus cannot be taken,
    // the other window goes and the compositor gives it back.
    void LookAtTheWindow() {
        if (elsewhere_)
            elsewhere_->hide();
        form->activateWindow();
        ASSERT_TRUE(WaitFor([&] {
            return form->isActiveWindow() && QGuiApplication::focusWindow() == form->windowHandle();
        }));
    }

    NotificationRecorder& StartRecorder() {
        recorder_ = std::make_unique<NotificationRecorder>(bus_.Connect(QStringLiteral("recorder")),
                                                           QStringList{QStringLiteral("body")});
        EXPECT_TRUE(recorder_->Registered());
        return *recorder_;
    }

    void WriteState(const std::string& text) {
        QDir().mkpath(QString::fromStdString(placesOnDisk_.stateFolder));
        QFile file(QString::fromStdString(placesOnDisk_.stateFile));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }

    std::string History() {
        companion_->Flush();
        return tunelark::test::ReadBytes(placesOnDisk_.historyFile);
    }
    // Waits until the history holds a line ending in this title.
    bool HistoryHas(const std::string& station, const std::string& title) {
        return WaitFor(
            [&] {
                return History().find("\t" + station + "\t" + title + "\n") != std::string::npos;
            },
            Patience);
    }

    QStringList Summaries() const {
        QStringList summaries;
        for (const auto& call : recorder_->Notifies())
            summaries << call.summary;
        return summaries;
    }

    // Typed into the active window's station list, which has the focus.
    void PressKeys(const QKeySequence& keys) {
        LookAtTheWindow();
        QTest::keySequence(form->SenderNamen, keys);
    }

    PrivateBus bus_;
    StreamServer server_;
    tunelark::platform::DesktopPlaces placesOnDisk_;
    std::unique_ptr<NotificationRecorder> recorder_;
    std::unique_ptr<DesktopCompanion> companion_;
    std::unique_ptr<QWidget> elsewhere_;
    std::vector<std::string> reports_;
    int connections_ = 0;
};

// The last station is found by its name and stream wherever an update put
// it, selected but not played; one the update dropped leaves no selection.
// The volume comes back within 0..1.
TEST_F(DesktopWindow, TheLastStationAndTheVolumeComeBackAtTheNextStart) {
    const PlainStation a = Station("Station A", "/a.mp3");
    const PlainStation b = Station("Station B", "/b.mp3");
    const PlainStation c = Station("Station C", "/c.mp3");
    const PlainStation bElsewhere = {"Station B", server_.Url("/c.mp3").toStdString(), ""};
    const auto state = [&](const char* volume) {
        return "tunelark-state 1\nvolume=" + std::string(volume) + "\nstation-name=Station B\n" +
               "station-stream=" + b.url + "\n";
    };
    const struct {
        const char* why;
        std::string stateFile;
        std::vector<PlainStation> list;
        int selected;
        double volume;
    } cases[] = {
        {"same list", state("0.3"), {a, b, c}, 1, 0.3},
        {"reordered by an update", state("0.3"), {c, a, b}, 2, 0.3},
        {"same name, other stream first", state("0.3"), {bElsewhere, a, b}, 2, 0.3},
        {"dropped by an update", state("0.3"), {a, c}, -1, 0.3},
        {"moved to another address", state("0.3"), {a, bElsewhere}, 1, 0.3},
        {"its name on two rows, neither with its stream",
         state("0.3"),
         {bElsewhere, a, bElsewhere},
         -1,
         0.3},
        {"volume of 200%", state("2"), {a, b}, 1, 1.0},
        {"volume below 0", state("-0.5"), {a, b}, 1, 0.0},
        {"cut short in its station", state("0.3").substr(0, 30), {a, b}, -1, 0.3},
        {"binary", std::string("\0\x01\xFF", 3), {a, b}, -1, tunelark::DefaultVolume},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WriteState(c.stateFile);
        Start(c.list);
        EXPECT_EQ(form->SenderNamen->ItemIndex(), c.selected);
        EXPECT_DOUBLE_EQ(form->WebBrowser1->Volume(), c.volume);
        // Nothing plays at start, nor is the engine even loaded.
        EXPECT_TRUE(form->WebBrowser1->Source().isEmpty());
        EXPECT_FALSE(form->WebBrowser1->ModuleLoaded());
        EXPECT_EQ(server_.RequestCount("/b.mp3"), 0);
    }
    EXPECT_LE(reports_.size(), 1u); // at most a line a run
    EXPECT_TRUE(messages.empty());

    // Enter plays the selected station at once.
    WriteState(state("0.3"));
    Start({c, a, b});
    LookAtTheWindow();
    QTest::keyClick(form->SenderNamen, Qt::Key_Return);
    EXPECT_EQ(form->LastPlayedStation, 2);
    EXPECT_TRUE(WaitFor([&] { return server_.StreamingConnections("/b.mp3") == 1; }, Patience));
}

// One notification for the station, then one per new title, each replacing
// the one before; the history keeps each title with its station; the state
// keeps the station played; Ctrl+C copies the title now playing. A title in
// Windows-1251 reads right everywhere.
TEST_F(DesktopWindow, EachTitleIsAnnouncedOnceKeptAndCopied) {
    NotificationRecorder& recorder = StartRecorder();
    const std::string cyrillic = "Кино - Группа крови";
    server_.SetStreamTitle("/b.mp3", "First Song");
    // The same title as station A sends it, in Windows-1251.
    server_.SetStreamTitle("/a.mp3",
                           "\xCA\xE8\xED\xEE - \xC3\xF0\xF3\xEF\xEF\xE0 \xEA\xF0\xEE\xE2\xE8");
    Start({Station("Station A", "/a.mp3"), Station("Station B", "/b.mp3")});
    form->PlayStation(1);
    ASSERT_TRUE(HistoryHas("Station B", "First Song"));
    ASSERT_TRUE(WaitFor([&] { return Summaries().contains("First Song"); }, Patience));
    form->PlayStation(0);
    ASSERT_TRUE(HistoryHas("Station A", cyrillic));
    ASSERT_TRUE(WaitFor([&] { return Summaries().contains(Q(cyrillic)); }, Patience))
        << Summaries().join('|').toStdString();

    // The station's name shows until a title comes (the first title may
    // come with the stream's first bytes); each title once.
    QStringList summaries = Summaries();
    summaries.removeAll(QStringLiteral("Station A"));
    summaries.removeAll(QStringLiteral("Station B"));
    EXPECT_EQ(summaries, (QStringList{"First Song", Q(cyrillic)}));
    // Each station's notifications replace one another; the next station's
    // first one comes after the last one of the station before was taken away.
    QString station;
    uint last = 0;
    for (const auto& call : recorder.Notifies()) {
        if (call.body != station) {
            if (last != 0) {
                EXPECT_EQ(recorder.Closes(), QList<uint>{last});
            }
            station = call.body;
            last = 0;
        }
        EXPECT_EQ(call.replacesId, last) << call.summary.toStdString();
        EXPECT_EQ(call.appName, "Tunelark");
        last = call.id;
    }
    EXPECT_EQ(station, "Station A");

    // Wayland takes a selection only with the serial of a real input event,
    // which a key sent by the test has not: there the text is what Ctrl+C
    // would give.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    PressKeys(QKeySequence::Copy);
    EXPECT_EQ(companion_->CopyText(), Q(cyrillic));
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        EXPECT_TRUE(WaitFor([&] { return QGuiApplication::clipboard()->text() == Q(cyrillic); }));
    }

    companion_->Flush();
    const std::string state = tunelark::test::ReadBytes(placesOnDisk_.stateFile);
    EXPECT_NE(state.find("station-name=Station A\n"), std::string::npos) << state;
    EXPECT_NE(state.find("station-stream=" + server_.Url("/a.mp3").toStdString() + "\n"),
              std::string::npos)
        << state;
    // Each history line: the local time, the station, the title.
    const std::string history = History();
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 2) << history;
    EXPECT_EQ(std::count(history.begin(), history.end(), '\t'), 4) << history;
}

// Whether a notification is shown depends on the settings and the window;
// the history is kept all the same, and whatever the notification server
// does, nothing waits for it: the second title still comes through.
TEST_F(DesktopWindow, NotificationsOnlyWhereTheyAreWantedAndNothingWaitsForThem) {
    enum class Server { Recorder, Silent, None, NoBus };
    const struct {
        const char* why;
        bool notifications;
        bool active;
        Server server;
        int shown;
    } cases[] = {
        {"no notification server", true, false, Server::None, 0},
        {"turned off in the settings", false, false, Server::Recorder, 0},
        {"the window is the active one", true, true, Server::Recorder, 0},
        {"a server that never answers", true, false, Server::Silent, 0},
        {"no session bus", true, false, Server::NoBus, 0},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        recorder_.reset();
        if (c.server == Server::Recorder || c.server == Server::Silent)
            StartRecorder().SetSilent(c.server == Server::Silent);
        const std::string station = "Station " + std::to_string(++round);
        server_.SetStreamTitle("/a.mp3", "One");
        tunelark::Settings settings;
        settings.notifications = c.notifications;
        Start({Station(station.c_str(), "/a.mp3")}, settings);
        if (c.server == Server::NoBus) {
            companion_.reset();
            DesktopSetup setup;
            setup.places = placesOnDisk_;
            companion_ = std::make_unique<DesktopCompanion>(*form, std::move(setup));
        }
        if (c.active)
            LookAtTheWindow();
        form->PlayStation(0);
        // Kept while the notification is decided on (or its call is held).
        ASSERT_TRUE(HistoryHas(station, "One")) << History();
        form->StopPlaying();
        ASSERT_TRUE(WaitFor([&] { return server_.OpenConnections() == 0; }, Patience));
        // Counted once the stream is gone: a later event than any call.
        if (recorder_) {
            EXPECT_EQ(recorder_->Notifies().size(), c.shown);
        }
    }
}

// The volume keys step on a grid and mute; the state keeps the volume; the
// player has it. Ctrl+C copies nothing while nothing plays.
TEST_F(DesktopWindow, VolumeKeysAndCopyWithNothingPlaying) {
    WriteState("tunelark-state 1\nvolume=0.52\n");
    Start({Station("Station A", "/a.mp3")});
    const struct {
        QKeySequence keys;
        double volume;
    } presses[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), 0.55},
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), 0.60},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), 0.55},
        {QKeySequence(Qt::CTRL | Qt::Key_M), 0.0},
        {QKeySequence(Qt::CTRL | Qt::Key_M), 0.55},
        {QKeySequence(Qt::CTRL | Qt::Key_M), 0.0},
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), 0.05},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.keys.toString().toStdString());
        PressKeys(p.keys);
        EXPECT_NEAR(form->WebBrowser1->Volume(), p.volume, 1e-9);
    }
    companion_->Flush();
    EXPECT_NEAR(tunelark::platform::LoadDesktopState(placesOnDisk_, {}).volume, 0.05, 1e-9);

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    PressKeys(QKeySequence::Copy);
    PressKeys(QKeySequence(Qt::CTRL | Qt::Key_Plus)); // a later event
    EXPECT_TRUE(WaitFor([&] { return form->WebBrowser1->Volume() > 0.09; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

// The suite again in a process of its own (a process picks its platform
// once) on a real display server: every test must pass there, none may skip.
void RunOnDisplay(QProcessEnvironment env) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DesktopWindow.*")});
    ASSERT_TRUE(child.waitForFinished(400000)) << "the run on the display did not end";
    const QString output = QString::fromLocal8Bit(child.readAll());
    std::printf("%s", qPrintable(output));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 4 tests.")));
    EXPECT_FALSE(output.contains(QLatin1String("[  SKIPPED ]")));
}

TEST(DesktopWindowOnDisplay, X11) {
    tunelark::test::Child server;
    const QString display = tunelark::test::StartXvfb(server, QStringLiteral("1280x1024x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    RunOnDisplay(tunelark::test::OnX11(display));
}

// On the compositor that the test services started.
TEST(DesktopWindowOnDisplay, NativeWayland) {
    const QByteArray display = qgetenv("TUNELARK_TEST_WAYLAND_DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "no Wayland compositor in this run (TUNELARK_TEST_WAYLAND_DISPLAY unset)";
    RunOnDisplay(tunelark::test::OnWayland(QString::fromLocal8Bit(display)));
}

} // namespace

int main(int argc, char** argv) {
    return RunWindowSuite(argc, argv, {});
}
