// The window's side of playback: a double click on a station plays it, the
// next one replaces it, Stop ends it, and nothing happens without a
// selection. The window's player sends its audio to a file here.

#include "FormFixture.h"
#include "PlayerTestSupport.h"
#include "StreamServer.h"

#include "platform/StreamPlayer.h"
#include "ui/Functions.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using tunelark::platform::StreamPlayer;

class PlayerWindow : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        if (!Fixtures().error.isEmpty()) {
            GTEST_SKIP() << "no audio fixtures: " << Fixtures().error.toStdString();
        }
        ASSERT_TRUE(server_.Listen());
        StreamServer::Route endless;
        endless.mode = StreamServer::Mode::Endless;
        endless.body = Fixtures().mp3;
        server_.AddRoute("/a.mp3", endless);
        server_.AddRoute("/b.mp3", endless);
        // Station A's address holds a Windows-1252 letter and the characters
        // the player page escapes.
        stationA_ = server_.Url(QStringLiteral("/a.mp3")).toStdString() + "?city=K\xF6ln&q=\"<>\"";
        WriteList(
            PlainList("v1", {},
                      {{"Station A", stationA_, ""},
                       {"Station B", server_.Url(QStringLiteral("/b.mp3")).toStdString(), ""}}));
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
    QTest::qWait(500);
    EXPECT_TRUE(server_.Targets().isEmpty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(PlayerWindow, OpenStreamReachesThePlayerThroughTheWindow) {
    OpenStream(stationA_);
    EXPECT_EQ(form->WebBrowser1->Source().toUtf8(), QByteArray("http://127.0.0.1:") +
                                                        QByteArray::number(server_.Port()) +
                                                        "/a.mp3?city=K\xC3\xB6ln&q=\"<>\"");
    EXPECT_TRUE(HearSoundWithin(10000)) << form->WebBrowser1->LastError().toStdString();
}

} // namespace
