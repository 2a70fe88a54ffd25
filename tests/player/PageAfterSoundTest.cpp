// A double click's station page waits for the station's sound: the browser
// engine starts, and the page loads, once the stream plays, fails or stops,
// or a second after the double click; at once when no stream opens.

#include "FormFixture.h"
#include "PlayerTestSupport.h"
#include "StreamServer.h"

#include "platform/player/host/StreamPlayer.h"
#include "ui/PageAfterSound.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using tunelark::platform::PlayerState;
using tunelark::platform::StreamPlayer;

constexpr int Patience = 15000;

class PageAfterSoundTest : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        if (!Fixtures().error.isEmpty()) {
            GTEST_SKIP() << "no audio fixtures: " << Fixtures().error.toStdString();
        }
        ASSERT_TRUE(server_.Listen());
        server_.AddRoute("/live.mp3", StreamServer::EndlessRoute(Fixtures().mp3));
        // The pages have a server of their own, which answers when the
        // stream's does not.
        ASSERT_TRUE(pages_.Listen());
        StreamServer::Route page;
        page.body = "<!DOCTYPE html><html><body><p>Station</p></body></html>";
        page.contentType = "text/html";
        pages_.AddRoute("/page.html", page);
        const std::string live = server_.Url(QStringLiteral("/live.mp3")).toStdString();
        const std::string station = pages_.Url(QStringLiteral("/page.html")).toStdString();
        WriteList(
            PlainList("v1", {}, {{"Sound and page", live, station}, {"Page only", "", station}}));
        TForm1& f = MakeForm();
        delete f.WebBrowser1;
        f.WebBrowser1 = new StreamPlayer(PcmSettings(dir.filePath(QStringLiteral("out.raw"))), &f);
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    }

    void DoubleClickStation(int row) {
        form->SenderNamen->SetItemIndex(row);
        form->SenderNamenDblClick(form->SenderNamen);
    }
    PlayerState State() const { return form->WebBrowser1->State(); }
    bool PageAsked() const { return pages_.RequestCount("/page.html") > 0; }
    PageAfterSound* Waiter() const {
        return form->testbrowser->findChild<PageAfterSound*>(QString(), Qt::FindDirectChildrenOnly);
    }

    StreamServer server_;
    StreamServer pages_;
};

TEST_F(PageAfterSoundTest, ThePageWaitsUntilTheStreamPlays) {
    DoubleClickStation(0);
    EXPECT_EQ(State(), PlayerState::Opening);
    EXPECT_FALSE(form->testbrowser->Started()) << "the browser engine started with the stream";
    ASSERT_TRUE(QTest::qWaitFor([&] { return State() != PlayerState::Opening; }, Patience));
    EXPECT_EQ(State(), PlayerState::Playing) << form->WebBrowser1->LastError().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageAsked(); }, Patience));
    EXPECT_EQ(pages_.RequestCount("/page.html"), 1);
    EXPECT_TRUE(messages.empty());
}

TEST_F(PageAfterSoundTest, ThePageWaitsASecondAtMostForAStreamThatDoesNotStart) {
    server_.SetSilent(true); // the stream's server answers nothing
    DoubleClickStation(0);
    EXPECT_FALSE(form->testbrowser->Started());
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageAsked(); }, Patience));
    EXPECT_EQ(State(), PlayerState::Opening) << "the page waited for the stream to give up";
}

TEST_F(PageAfterSoundTest, WithoutAStreamThePageLoadsAtOnce) {
    DoubleClickStation(1);
    EXPECT_TRUE(form->testbrowser->Started());
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageAsked(); }, Patience));
}

// Stop while the page waits ends the wait; Reload while it waits loads the
// page at once, and the page that waited is not loaded a second time.
TEST_F(PageAfterSoundTest, StopAndReloadEndTheWait) {
    server_.SetSilent(true);
    DoubleClickStation(0);
    ASSERT_NE(Waiter(), nullptr);
    EXPECT_TRUE(Waiter()->Waiting());
    form->StopButtonClick(form->StopButton);
    EXPECT_FALSE(Waiter()->Waiting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageAsked(); }, Patience));

    int completions = 0;
    QObject::connect(form->testbrowser, &tunelark::platform::PageHost::DocumentComplete,
                     [&completions](bool top) { completions += top ? 1 : 0; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions > 0; }, Patience));
    const int before = pages_.RequestCount("/page.html");
    DoubleClickStation(0);
    EXPECT_TRUE(Waiter()->Waiting());
    form->ReloadButtonClick(form->ReloadButton);
    // The reloaded page has completed and the wait has ended: one request
    // for the two.
    EXPECT_TRUE(QTest::qWaitFor([&] { return completions > 1 && !Waiter()->Waiting(); }, Patience));
    EXPECT_EQ(pages_.RequestCount("/page.html"), before + 1);
}

} // namespace
