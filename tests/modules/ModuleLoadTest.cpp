// The engines cost nothing until they are used: a window that has started
// maps neither the audio engine nor the browser engine; the first playable
// station loads the player module, the first station page the page-view
// module, and a station without an http(s) page never starts the browser.
// Missing or broken modules leave the rest of the window working and are
// reported once, naming the file. The desktop's media controls load no
// engine either.
//
// A module, once loaded, stays for the life of the process: each case needs
// a process of its own, as ctest gives it.

#include "FormFixture.h"
#include "PlayerTestSupport.h"
#include "StreamServer.h"
#include "WindowSuite.h"

#include "platform/http/host/HttpClient.h"
#include "platform/modules/ModuleLoader.h"
#include "platform/mpris/SessionBus.h"
#include "ui/MediaControls.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include <ostream>
#include <thread>

namespace {

using tunelark::test::PlainList;

constexpr int Patience = 30000;

// The libraries this process has mapped, by file name.
QStringList MappedLibraries() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.lastIndexOf('/');
        if (slash < 0 || !line.contains(".so"))
            continue;
        const QString name = QString::fromLocal8Bit(line.mid(slash + 1));
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

// Which engine a mapped library belongs to; empty for the rest. The GL
// dispatch stubs (libGLX, libEGL, libOpenGL) are Qt Gui's own dependencies
// and map with any Qt window; the GL implementation does not.
QString EngineOf(const QString& library) {
    static const QRegularExpression audio(
        QStringLiteral("^(libmpv|libav|libswresample|libtunelark-player)"));
    static const QRegularExpression browser(
        QStringLiteral("^(libQt6WebEngine|libQt6Quick|libQt6Qml|libQt6OpenGL|libGLX_mesa|"
                       "libgallium|libLLVM|.*_dri\\.so|libtunelark-pageview)"));
    // libcurl and what only it brings (LDAP, SSH, RTMP, HTTP/2, PSL); its
    // TLS and Kerberos libraries come with Qt Network too, which this suite
    // links.
    static const QRegularExpression transfer(QStringLiteral(
        "^(libcurl|libtunelark-http|libldap|liblber|librtmp|libssh2|libnghttp2|libpsl)"));
    if (audio.match(library).hasMatch())
        return QStringLiteral("audio");
    if (transfer.match(library).hasMatch())
        return QStringLiteral("transfer");
    if (browser.match(library).hasMatch())
        return QStringLiteral("browser");
    return {};
}

QStringList EngineLibraries(const QString& engine) {
    QStringList found;
    for (const QString& library : MappedLibraries()) {
        if (EngineOf(library) == engine)
            found.append(library);
    }
    return found;
}

class EngineModules : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        ASSERT_TRUE(server_.Listen());
        StreamServer::Route stream = StreamServer::EndlessRoute(Fixtures().mp3);
        server_.AddRoute("/live.mp3", stream);
        StreamServer::Route page;
        page.body = "<!DOCTYPE html><html><body><p>Station</p></body></html>";
        page.contentType = "text/html";
        server_.AddRoute("/station.html", page);
        const std::string live = server_.Url(QStringLiteral("/live.mp3")).toStdString();
        WriteList(PlainList(
            "v1",
            {{"No page", live, ""},
             {"Local page", live, "file:///etc/passwd"},
             {"With page", live, server_.Url(QStringLiteral("/station.html")).toStdString()}},
            {}));
    }

    TForm1& ShowForm() {
        TForm1& f = MakeForm();
        f.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&f));
        return f;
    }

    void DoubleClickStation(int row) {
        form->SenderNamen->setCurrentIndex(form->SenderNamen->model()->index(row, 0));
        form->SenderNamenDblClick(form->SenderNamen);
    }

    StreamServer server_;
};

TEST_F(EngineModules, EachEngineLoadsWithItsFirstUse) {
    if (!Fixtures().error.isEmpty())
        GTEST_SKIP() << "no audio fixtures: " << Fixtures().error.toStdString();
    TForm1& f = ShowForm();
    // The window's own player, its audio going to a file.
    delete f.WebBrowser1;
    const QString pcm = dir.filePath(QStringLiteral("out.raw"));
    f.WebBrowser1 = new tunelark::platform::StreamPlayer(PcmSettings(pcm), &f);
    QCoreApplication::processEvents();
    EXPECT_EQ(EngineLibraries("audio"), QStringList());
    EXPECT_EQ(EngineLibraries("browser"), QStringList());
    EXPECT_EQ(EngineLibraries("transfer"), QStringList());

    // Stop plays nothing: still no engine.
    f.StopButtonClick(f.StopButton);
    EXPECT_FALSE(f.WebBrowser1->ModuleLoaded());
    EXPECT_EQ(EngineLibraries("audio"), QStringList());

    // Stations whose page is not http(s): the stream plays, the browser stays out.
    DoubleClickStation(0);
    DoubleClickStation(1);
    SoundWatch watch(pcm);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.Heard(); }, Patience))
        << f.WebBrowser1->LastError().toStdString();
    EXPECT_TRUE(EngineLibraries("audio").contains(QStringLiteral("libtunelark-player.so")));
    EXPECT_FALSE(f.testbrowser->Started());
    EXPECT_EQ(EngineLibraries("browser"), QStringList());

    // A station page starts the browser engine, and the page completes; the
    // window stays the window it was (no new native window).
    const WId window = f.winId();
    bool complete = false;
    QObject::connect(f.testbrowser, &tunelark::platform::PageHost::DocumentComplete,
                     [&](bool topLevel, const QUrl&) { complete = complete || topLevel; });
    DoubleClickStation(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return complete; }, Patience));
    EXPECT_TRUE(f.testbrowser->Started());
    EXPECT_EQ(f.winId(), window);
    const QStringList browser = EngineLibraries("browser");
    EXPECT_TRUE(browser.contains(QStringLiteral("libtunelark-pageview.so")))
        << browser.join(' ').toStdString();
    EXPECT_TRUE(browser.filter(QStringLiteral("libQt6WebEngineCore")).size() == 1)
        << browser.join(' ').toStdString();
}

// The first press on the station list (the first half of a double click)
// prepares the player: its module is mapped and its engine started, both
// off the GUI thread; the play that follows uses that engine. A press that
// no play follows lets the engine go again; the module stays mapped.
TEST_F(EngineModules, APressOnTheListPreparesThePlayerAndAPressAloneLetsItGo) {
    if (!Fixtures().error.isEmpty())
        GTEST_SKIP() << "no audio fixtures: " << Fixtures().error.toStdString();
    TForm1& f = ShowForm();
    delete f.WebBrowser1;
    const QString pcm = dir.filePath(QStringLiteral("out.raw"));
    tunelark::platform::PlayerSettings settings = PcmSettings(pcm);
    settings.preparedEngineKeep = std::chrono::milliseconds(1500);
    f.WebBrowser1 = new tunelark::platform::StreamPlayer(settings, &f);
    EXPECT_EQ(EngineLibraries("audio"), QStringList());

    QTest::mousePress(f.SenderNamen->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTest::mouseRelease(f.SenderNamen->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_FALSE(f.WebBrowser1->EngineStarted()); // nothing of it on the GUI thread
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.WebBrowser1->EngineStarted(); }, Patience));
    const QStringList audio = EngineLibraries("audio");
    EXPECT_TRUE(audio.contains(QStringLiteral("libtunelark-player.so")) &&
                audio.filter(QStringLiteral("libmpv")).size() == 1)
        << audio.join(' ').toStdString();
    // No play within the time a prepared engine waits: it goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.WebBrowser1->EngineStarted(); }, Patience));
    EXPECT_EQ(server_.RequestCount("/live.mp3"), 0);

    // The next double click prepares again at its first press and plays.
    QTest::mousePress(f.SenderNamen->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTest::mouseRelease(f.SenderNamen->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTest::mouseDClick(f.SenderNamen->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_EQ(f.LastPlayedStation, 0);
    SoundWatch watch(pcm);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.Heard(); }, Patience))
        << f.WebBrowser1->LastError().toStdString();
    EXPECT_TRUE(f.WebBrowser1->EngineStarted());
    EXPECT_TRUE(messages.empty());
}

// The list update's HTTP client maps libcurl with its first GET, on the
// worker that runs it, and fetches through it.
TEST_F(EngineModules, TheHttpClientLoadsItsModuleWithTheFirstGet) {
    ShowForm();
    tunelark::platform::HttpClient client;
    EXPECT_EQ(EngineLibraries("transfer"), QStringList());
    tunelark::HttpGetResult result;
    std::thread worker(
        [&] { result = client.Get(server_.Url(QStringLiteral("/station.html")).toStdString()); });
    worker.join();
    EXPECT_TRUE(result.ok) << result.detail;
    EXPECT_NE(result.body.find("Station"), std::string::npos);
    const QStringList transfer = EngineLibraries("transfer");
    EXPECT_TRUE(transfer.contains(QStringLiteral("libtunelark-http.so")))
        << transfer.join(' ').toStdString();
    EXPECT_TRUE(transfer.filter(QStringLiteral("libcurl")).size() == 1)
        << transfer.join(' ').toStdString();
}

// Without its module every GET fails at once, saying why and naming the
// file; a cancelled client does not even look for it.
TEST_F(EngineModules, AnHttpClientWithoutItsModuleFailsEachGetNamingTheFile) {
    QTemporaryDir modules;
    ASSERT_TRUE(modules.isValid());
    tunelark::platform::SetModuleDirectory(modules.path());
    const std::string url = server_.Url(QStringLiteral("/station.html")).toStdString();

    tunelark::platform::HttpClient cancelled;
    cancelled.Cancel();
    EXPECT_EQ(cancelled.Get(url).detail, "cancelled");

    const std::string file = modules.filePath(QStringLiteral("libtunelark-http.so")).toStdString();
    for (int client = 0; client < 2; ++client) {
        tunelark::platform::HttpClient http;
        for (int get = 0; get < 2; ++get) {
            const tunelark::HttpGetResult result = http.Get(url);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.detail, file + ": no such file") << client << get;
        }
    }
    EXPECT_EQ(EngineLibraries("transfer"), QStringList());
    tunelark::platform::SetModuleDirectory({});
}

// The desktop's media controls register at start-up on a session bus of the
// test's own, and loading them maps no engine; without a session bus the
// window starts all the same, registered nowhere and without a message.
TEST_F(EngineModules, MediaControlsRegisterWithoutLoadingAnEngine) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
        GTEST_SKIP() << "dbus-daemon or gdbus is missing";
    SessionBus bus;
    ASSERT_TRUE(bus.Ready());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toLocal8Bit());
    TForm1& f = ShowForm();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_TRUE(f.DesktopControls->Registered());
    EXPECT_TRUE(bus.PlayerRegistered());
    EXPECT_EQ(EngineLibraries("audio"), QStringList());
    EXPECT_EQ(EngineLibraries("browser"), QStringList());
    EXPECT_TRUE(messages.empty());
}

// As the program starts without a session bus: the guard in its entry
// keeps libdbus from autolaunching one through the display (a daemon and
// files under HOME that outlive the program), and the window starts as
// before, registered nowhere and without a message.
TEST_F(EngineModules, WithoutASessionBusTheWindowStartsAsBefore) {
    const QByteArray given = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The bus's usual socket is looked for in the runtime folder: an empty one.
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    tunelark::platform::KeepSessionBusFromAutolaunching();
    const QByteArray guarded = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    TForm1& f = ShowForm();
    if (hadRuntime)
        qputenv("XDG_RUNTIME_DIR", runtime);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    qputenv("DBUS_SESSION_BUS_ADDRESS", given);
    EXPECT_EQ(guarded, QByteArray("disabled:"));
    EXPECT_FALSE(f.DesktopControls->Registered());
    EXPECT_EQ(f.SenderNamen->Count(), 3);
    EXPECT_TRUE(messages.empty());
}

// A session bus that is there is used as it is: given by address, or the
// user session's socket in the runtime folder.
TEST_F(EngineModules, AGivenSessionBusIsLeftAsItIs) {
    const QByteArray given = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    tunelark::platform::KeepSessionBusFromAutolaunching();
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("unix:path=/nonexistent/bus"));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QFile socket(dir.filePath(QStringLiteral("bus")));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    tunelark::platform::KeepSessionBusFromAutolaunching();
    EXPECT_FALSE(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("DBUS_SESSION_BUS_ADDRESS", given);
}

// How a module's file can be unusable.
struct BrokenModule {
    const char* name;
    QByteArray content; // written as the module's file, unless empty
    QString copyOf;     // a library copied as the module's file, unless empty
    const char* reason; // what the report says after the file's name
};
void PrintTo(const BrokenModule& c, std::ostream* os) {
    *os << c.name;
}

QString TestModule(const char* name) {
    return QStringLiteral(TUNELARK_TEST_MODULES "/lib%1.so").arg(QString::fromLatin1(name));
}

class UnusableModules : public EngineModules, public ::testing::WithParamInterface<BrokenModule> {};

TEST_P(UnusableModules, LeaveTheWindowWorkingAndAreReportedOnceByFile) {
    QTemporaryDir modules;
    ASSERT_TRUE(modules.isValid());
    const BrokenModule& broken = GetParam();
    for (const char* file : {"libtunelark-player.so", "libtunelark-pageview.so"}) {
        const QString path = modules.filePath(QString::fromLatin1(file));
        if (!broken.copyOf.isEmpty()) {
            ASSERT_TRUE(QFile::copy(broken.copyOf, path)) << broken.copyOf.toStdString();
        } else if (!broken.content.isEmpty()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(broken.content);
        }
    }
    tunelark::platform::SetModuleDirectory(modules.path());
    TForm1& f = ShowForm();
    ASSERT_EQ(f.SenderNamen->Count(), 3);
    messages.clear();

    DoubleClickStation(2);
    DoubleClickStation(2);
    f.ReloadButtonClick(f.ReloadButton);

    // One report per module, each naming its file; then nothing more.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].kind, MessageKind::Error);
    for (int i = 0; i < 2; ++i) {
        const QString file = modules.filePath(
            QString::fromLatin1(i == 0 ? "libtunelark-player.so" : "libtunelark-pageview.so"));
        EXPECT_TRUE(messages[i].text.contains(file)) << messages[i].text.toStdString();
        EXPECT_TRUE(messages[i].text.contains(QString::fromLatin1(broken.reason)))
            << messages[i].text.toStdString();
    }
    EXPECT_FALSE(f.WebBrowser1->ModuleLoaded());
    EXPECT_FALSE(f.testbrowser->Started());
    EXPECT_EQ(EngineLibraries("audio"), QStringList());
    // The rest of the window still answers, and the reasons are not told again.
    f.ShowWebPageYes->click();
    EXPECT_EQ(f.height(), TForm1::FullHeight);
    f.StopButtonClick(f.StopButton);
    EXPECT_EQ(messages.size(), 2u);
    tunelark::platform::SetModuleDirectory({});
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableModules,
    ::testing::Values(BrokenModule{"Missing", {}, {}, ": no such file"},
                      BrokenModule{"NotALibrary", QByteArray("not a shared library\n"), {}, ""},
                      BrokenModule{"NoEntry",
                                   {},
                                   TestModule("tunelark_test_no_entry_module"),
                                   ": not a module of this program"},
                      // Built against another interface: refused before its factory is
                      // called (the stand-in's factory aborts).
                      BrokenModule{
                          "OtherBuild",
                          {},
                          TestModule("tunelark_test_foreign_module"),
                          ": module of another build (interface 0000000000000000 Qt 0.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) {
    // On the test display where there is one, as the program shows itself.
    return RunWindowSuite(argc, argv, WindowSuite{.offscreen = false});
}
