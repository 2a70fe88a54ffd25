// The window's side of playback: a double click on a station plays it, the
// next one replaces it, Stop ends it, and nothing happens without a
// selection; Enter on the list and the desktop's media controls play as a
// double click does. The window's player sends its audio to a file here.

#include "FormFixture.h"
#include "Pcm.h"
#include "StreamServer.h"
#include "WindowSuite.h"

#include "platform/player/host/StreamPlayer.h"
#include "ui/Functions.h"
#include "ui/MediaControls.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using tunelark::platform::StreamPlayer;
using tunelark::test::Fixtures;
using tunelark::test::PcmSettings;
using tunelark::test::PlainList;
using tunelark::test::SoundWatch;
using tunelark::test::StreamServer;

class PlayerWindow : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        if (!Fixtures().error.isEmpty()) {
            GTEST_SKIP() << "no audio fixtures: " << Fixtures().error.toStdString();
        }
        ASSERT_TRUE(server_.Listen());
        StreamServer::Route endless = StreamServer::EndlessRoute(Fixtures().mp3);
        server_.AddRoute("/a.mp3", endless);
        server_.AddRoute("/b.mp3", endless);
        // Station A's address holds a Windows-1252 letter and the characters
        // the player page escapes.
        stationA_ = server_.Url(QStringLiteral("/a.mp3")).toStdString() + "?city=K\xF6ln&q=\"<>\"";
        WriteList(
            PlainList("v1",
                      {{"Station A", stationA_, ""},
                       {"Station B", server_.Url(QStringLiteral("/b.mp3")).toStdString(), ""}},
                      {}));
        pcm_ = dir.filePath(QStringLiteral("out.raw"));
        TForm1& f = MakeForm();
        ASSERT_EQ(f.SenderNamen->Count(), 2);
        // The same player as the window's own, with its audio going to a file.
        delete f.WebBrowser1;
        f.WebBrowser1 = new StreamPlayer(PcmSettings(pcm_), &f);
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    }

    void DoubleClickStation(int row) {
        const QRect item = form->SenderNamen->visualRect(form->SenderNamen->model()->index(row, 0));
        QTest::mouseDClick(form->SenderNamen->viewport(), Qt::LeftButton, {}, item.center());
    }
    bool HearSoundWithin(int ms) {
        SoundWatch watch(pcm_);
        return QTest::qWaitFor([&] { return watch.Heard(); }, ms);
    }

    StreamServer server_;
    std::string stationA_;
    QString pcm_;
};

TEST_F(PlayerWindow, DoubleClickPlaysTheNextReplacesItAndStopEndsIt) {
    DoubleClickStation(0);
    ASSERT_EQ(form->SenderNamen->ItemIndex(), 0);
    EXPECT_TRUE(HearSoundWithin(10000)) << form->WebBrowser1->LastError().toStdString();
    EXPECT_EQ(server_.StreamingConnections("/a.mp3"), 1);
    // The engine got the address as the list holds it, converted from
    // Windows-1252 (it may percent-encode what a request line cannot hold).
    ASSERT_FALSE(server_.Targets().isEmpty());
    EXPECT_EQ(QByteArray::fromPercentEncoding(server_.Targets().first()),
              QByteArray("/a.mp3?city=K\xC3\xB6ln&q=\"<>\""));

    DoubleClickStation(1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return server_.StreamingConnections("/a.mp3") == 0 &&
                   server_.StreamingConnections("/b.mp3") == 1;
        },
        5000));
    EXPECT_TRUE(HearSoundWithin(10000));

    QTest::mouseClick(form->StopButton, Qt::LeftButton);
    EXPECT_EQ(form->WebBrowser1->Source(), QStringLiteral("blank"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_.OpenConnections() == 0; }, 3000));
    // Stop again, with nothing playing: the same page, no message.
    QTest::mouseClick(form->StopButton, Qt::LeftButton);
    EXPECT_EQ(form->WebBrowser1->Source(), QStringLiteral("blank"));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(server_.RequestCount("/a.mp3"), 1);
    EXPECT_EQ(server_.RequestCount("/b.mp3"), 1);
}

TEST_F(PlayerWindow, NothingHappensWithoutASelection) {
    CurrentWebpage = "http://page.example/";
    AdsPending = false;
    form->SenderNamen->SetItemIndex(-1);
    form->SenderNamenDblClick(form->SenderNamen);
    EXPECT_TRUE(form->WebBrowser1->Source().isEmpty());
    EXPECT_FALSE(form->WebBrowser1->EngineStarted());
    EXPECT_EQ(CurrentWebpage, "http://page.example/");
    EXPECT_FALSE(AdsPending);

    // Stop before anything played loads the stop page all the same; the
    // engine is not even started for it.
    form->StopButtonClick(form->StopButton);
    EXPECT_EQ(form->WebBrowser1->Source(), QStringLiteral("blank"));
    EXPECT_FALSE(form->WebBrowser1->EngineStarted());
    // Nothing is under way: without its module the player holds no engine
    // that could reach the server. The next station played is the first
    // thing the server hears of.
    EXPECT_FALSE(form->WebBrowser1->ModuleLoaded());
    DoubleClickStation(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server_.Targets().isEmpty(); }, 5000));
    EXPECT_EQ(server_.Targets().first(), QByteArray("/b.mp3"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(PlayerWindow, OpenStreamReachesThePlayerThroughTheWindow) {
    OpenStream(stationA_);
    EXPECT_EQ(form->WebBrowser1->Source().toUtf8(), QByteArray("http://127.0.0.1:") +
                                                        QByteArray::number(server_.Port()) +
                                                        "/a.mp3?city=K\xC3\xB6ln&q=\"<>\"");
    EXPECT_TRUE(HearSoundWithin(10000)) << form->WebBrowser1->LastError().toStdString();
}

TEST_F(PlayerWindow, EnterOnTheFocusedListPlaysTheSelectedStation) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->SenderNamen);

    QTest::keyClick(form->SenderNamen, Qt::Key_End);
    ASSERT_EQ(form->SenderNamen->ItemIndex(), 1);
    QTest::keyClick(form->SenderNamen, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_.StreamingConnections("/b.mp3") == 1; }, 5000));
    EXPECT_EQ(form->LastPlayedStation, 1);

    // The keypad's Enter after moving up a row.
    QTest::keyClick(form->SenderNamen, Qt::Key_Up);
    QTest::keyClick(form->SenderNamen, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return server_.StreamingConnections("/a.mp3") == 1 &&
                   server_.StreamingConnections("/b.mp3") == 0;
        },
        5000));
    EXPECT_TRUE(HearSoundWithin(10000));
    EXPECT_EQ(form->SenderNamen->ItemIndex(), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(PlayerWindow, MediaControlsPlayStopAndStepAsTheWindowDoes) {
    MediaControls& controls = *form->DesktopControls;
    const auto streaming = [&](int a, int b) {
        return QTest::qWaitFor(
            [&] {
                return server_.StreamingConnections("/a.mp3") == a &&
                       server_.StreamingConnections("/b.mp3") == b;
            },
            5000);
    };
    const auto playing = [&] {
        return QTest::qWaitFor(
            [&] { return form->WebBrowser1->State() != tunelark::platform::PlayerState::Idle; },
            5000);
    };

    // Nothing selected and nothing played yet: Play and PlayPause do nothing.
    form->SenderNamen->SetItemIndex(-1);
    controls.Play();
    controls.PlayPause();
    EXPECT_TRUE(form->WebBrowser1->Source().isEmpty());

    // Next from no selection is the first station, Previous wraps to the last.
    controls.Step(1);
    EXPECT_EQ(form->SenderNamen->ItemIndex(), 0);
    EXPECT_TRUE(streaming(1, 0));
    controls.Step(-1);
    EXPECT_EQ(form->SenderNamen->ItemIndex(), 1);
    EXPECT_TRUE(streaming(0, 1));
    controls.Step(1);
    EXPECT_EQ(form->SenderNamen->ItemIndex(), 0);
    EXPECT_TRUE(streaming(1, 0));

    controls.Stop();
    EXPECT_EQ(form->WebBrowser1->Source(), QStringLiteral("blank"));
    EXPECT_TRUE(streaming(0, 0));

    // With the selection gone, Play takes the station last played.
    // Both steps of a double click run: the stream, and the station's page.
    form->SenderNamen->SetItemIndex(-1);
    CurrentWebpage = "http://page.example/";
    AdsPending = false;
    controls.Play();
    EXPECT_EQ(form->SenderNamen->ItemIndex(), 0);
    EXPECT_TRUE(streaming(1, 0));
    EXPECT_EQ(CurrentWebpage, "");
    EXPECT_TRUE(AdsPending);

    // PlayPause stops what plays (or connects), then plays again.
    ASSERT_TRUE(playing());
    controls.PlayPause();
    EXPECT_TRUE(streaming(0, 0));
    controls.PlayPause();
    EXPECT_TRUE(streaming(1, 0));
    EXPECT_TRUE(HearSoundWithin(10000));
    EXPECT_TRUE(messages.empty());
}

TEST_F(PlayerWindow, MediaControlsOpenOnlyWebAddresses) {
    MediaControls& controls = *form->DesktopControls;
    // The last is a web address only as sent: no valid address parses from it.
    for (const char* refused : {"file:///etc/passwd", "av://lavfi:sine=440", "/tmp/x.mp3",
                                "http://", "ftp://h/x", "http://h/%zz"}) {
        controls.OpenUri(QString::fromLatin1(refused));
        EXPECT_TRUE(form->WebBrowser1->Source().isEmpty()) << refused;
    }
    EXPECT_FALSE(form->WebBrowser1->EngineStarted());

    // A non-ASCII address reaches the engine percent-encoded.
    controls.OpenUri(server_.Url(QStringLiteral("/b.mp3?city=K\u00F6ln")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_.StreamingConnections("/b.mp3") == 1; }, 5000));
    ASSERT_FALSE(server_.Targets().isEmpty());
    EXPECT_EQ(server_.Targets().last(), QByteArray("/b.mp3?city=K%C3%B6ln"));
    EXPECT_TRUE(HearSoundWithin(10000));
}

} // namespace

int main(int argc, char** argv) {
    return RunWindowSuite(argc, argv, {});
}
