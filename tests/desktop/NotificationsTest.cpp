// Desktop notifications against a notification server of the tests' own on
// a private session bus: what each Notify carries, one notification that
// replaces itself instead of a pile, the server's capabilities, its signals,
// and no server or no bus at all: nothing shown and nothing waits.
#include "NotificationRecorder.h"
#include "PrivateBus.h"
#include "Waits.h"

#include "platform/notify/Notifications.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace tunelark::platform {
namespace {

using tunelark::test::PrivateBus;
using tunelark::test::WaitFor;

// A private bus with the recorder on one connection and the program's side
// on another, as two programs would be.
class NotificationsTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!bus_.Ready()) {
            GTEST_FAIL() << "no private session bus (dbus-daemon)";
        }
    }

    NotificationRecorder& StartRecorder(const QStringList& capabilities) {
        recorder_ = std::make_unique<NotificationRecorder>(bus_.Connect(QStringLiteral("recorder")),
                                                           capabilities);
        EXPECT_TRUE(recorder_->Registered());
        return *recorder_;
    }

    NotificationServer& Server() {
        if (!server_) {
            server_ = std::make_unique<NotificationServer>(
                bus_.Connect(QStringLiteral("program")), QStringLiteral("Tunelark"),
                QStringLiteral("org.tunelark.Tunelark"), QStringLiteral("org.tunelark.Tunelark"));
        }
        return *server_;
    }

    PrivateBus bus_;
    std::unique_ptr<NotificationRecorder> recorder_;
    std::unique_ptr<NotificationServer> server_;
};

NotificationText Text(const char* summary, const char* body = "Radio") {
    return {summary, body};
}

TEST_F(NotificationsTest, EachShowReplacesTheLastOneAndTheyNeverPileUp) {
    NotificationRecorder& recorder = StartRecorder({QStringLiteral("body")});
    Notification now(Server());
    now.Show(Text("Radio"));
    ASSERT_TRUE(WaitFor([&] { return now.Id() != 0; }));
    ASSERT_EQ(recorder.Notifies().size(), 1);
    const NotificationRecorder::NotifyCall& first = recorder.Notifies()[0];
    EXPECT_EQ(first.appName, "Tunelark");
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.icon, "org.tunelark.Tunelark");
    EXPECT_EQ(first.summary, "Radio");
    EXPECT_EQ(first.body, "Radio");
    EXPECT_EQ(first.timeout, -1); // the server's own
    EXPECT_EQ(first.hints.value("urgency").metaType(), QMetaType::fromType<uchar>());
    EXPECT_EQ(first.hints.value("urgency").value<uchar>(), 0);
    EXPECT_EQ(first.hints.value("transient"), QVariant(true));
    EXPECT_EQ(first.hints.value("desktop-entry"), QVariant("org.tunelark.Tunelark"));
    const uint id = now.Id();

    now.Show(Text("One"));
    ASSERT_TRUE(WaitFor([&] { return !now.Sending(); }));
    ASSERT_EQ(recorder.Notifies().size(), 2);
    EXPECT_EQ(recorder.Notifies()[1].replacesId, id);
    // Titles faster than the server answers: the first goes, the newest
    // waits behind it, the ones between are never sent.
    now.Show(Text("Two"));
    now.Show(Text("Three"));
    now.Show(Text("Four"));
    ASSERT_TRUE(WaitFor([&] { return recorder.Notifies().size() == 4 && !now.Sending(); }));
    now.Show(Text("Five"));
    ASSERT_TRUE(WaitFor([&] { return !now.Sending(); }));
    QStringList summaries;
    for (const NotificationRecorder::NotifyCall& notify : recorder.Notifies()) {
        summaries << notify.summary;
        EXPECT_EQ(notify.id, id) << notify.summary.toStdString();
    }
    EXPECT_EQ(summaries, (QStringList{"Radio", "One", "Two", "Four", "Five"}));
    EXPECT_EQ(recorder.CapabilityCalls(), 1);
}

TEST_F(NotificationsTest, MarkupAndActionsFollowTheServersCapabilities) {
    const QList<NotificationAction> keep{{QStringLiteral("keep"), QStringLiteral("Keep")}};
    struct Case {
        QStringList capabilities;
        QString body;
        QStringList actions;
    } const cases[] = {
        {{}, "Tom & \"Jerry\" <live>", {}},
        {{"actions"}, "Tom & \"Jerry\" <live>", {"keep", "Keep"}},
        {{"body-markup"}, "Tom &amp; &quot;Jerry&quot; &lt;live&gt;", {}},
        {{"body", "body-markup", "actions"},
         "Tom &amp; &quot;Jerry&quot; &lt;live&gt;",
         {"keep", "Keep"}},
    };
    for (const Case& c : cases) {
        server_.reset();
        recorder_.reset();
        NotificationRecorder& recorder = StartRecorder(c.capabilities);
        Notification now(Server());
        now.Show(Text("A & B <i>", "Tom & \"Jerry\" <live>"), keep);
        ASSERT_TRUE(WaitFor([&] { return now.Id() != 0; }))
            << c.capabilities.join(',').toStdString();
        const NotificationRecorder::NotifyCall& notify = recorder.Notifies().at(0);
        EXPECT_EQ(notify.summary, "A & B <i>"); // a summary is never markup
        EXPECT_EQ(notify.body, c.body) << c.capabilities.join(',').toStdString();
        EXPECT_EQ(notify.actions, c.actions) << c.capabilities.join(',').toStdString();
        EXPECT_EQ(Server().Capabilities(),
                  (NotificationCapabilities{c.capabilities.contains("actions"),
                                            c.capabilities.contains("body-markup")}));
    }
}

TEST_F(NotificationsTest, TheServersSignalsReachTheNotificationTheyAreAbout) {
    NotificationRecorder& recorder = StartRecorder({QStringLiteral("actions")});
    Notification now(Server());
    Notification kept(Server());
    QSignalSpy nowActions(&now, &Notification::actionInvoked);
    QSignalSpy keptActions(&kept, &Notification::actionInvoked);
    QSignalSpy nowClosed(&now, &Notification::closed);
    now.Show(Text("One"));
    ASSERT_TRUE(WaitFor([&] { return now.Id() != 0; }));
    kept.Show(Text("Kept: One"));
    ASSERT_TRUE(WaitFor([&] { return kept.Id() != 0; }));
    ASSERT_NE(now.Id(), kept.Id()); // two notifications side by side

    // Signals come in order: the one for an id that is no one's arrives
    // before the ones that are, and changes nothing.
    recorder.InvokeAction(999, QStringLiteral("keep"));
    recorder.InvokeAction(kept.Id(), QStringLiteral("open"));
    recorder.InvokeAction(now.Id(), QStringLiteral("keep"));
    ASSERT_TRUE(WaitFor([&] { return nowActions.size() == 1; }));
    EXPECT_EQ(nowActions.at(0).at(0), "keep");
    ASSERT_EQ(keptActions.size(), 1);
    EXPECT_EQ(keptActions.at(0).at(0), "open");

    // Gone by the server's timeout: the next one is a new notification.
    const uint id = now.Id();
    recorder.Expire(id);
    ASSERT_TRUE(WaitFor([&] { return nowClosed.size() == 1; }));
    EXPECT_EQ(nowClosed.at(0).at(0), 1u);
    EXPECT_EQ(now.Id(), 0u);
    now.Show(Text("Two"));
    ASSERT_TRUE(WaitFor([&] { return now.Id() != 0; }));
    EXPECT_EQ(recorder.Notifies().last().replacesId, 0u);

    // Taken away by the program: closed on the server, and the next Show
    // makes a new one.
    const uint shown = now.Id();
    now.Close();
    ASSERT_TRUE(WaitFor([&] { return recorder.Closes().size() == 1; }));
    EXPECT_EQ(recorder.Closes().at(0), shown);
    now.Show(Text("Three"));
    ASSERT_TRUE(WaitFor([&] { return now.Id() != 0; }));
    EXPECT_EQ(recorder.Notifies().last().replacesId, 0u);
}

TEST_F(NotificationsTest, AServerThatDoesNotAnswerKeepsNobodyWaiting) {
    NotificationRecorder& recorder = StartRecorder({QStringLiteral("body-markup")});
    recorder.SetSilent(true);
    Notification now(Server());
    bool loopWentOn = false;
    QTimer::singleShot(0, [&] { loopWentOn = true; });
    now.Show(Text("One & Two"));
    now.Show(Text("Three & Four"));
    // The program's thread goes on while the server holds the question.
    ASSERT_TRUE(WaitFor([&] { return loopWentOn && recorder.Held() == 1; }));
    EXPECT_EQ(recorder.CapabilityCalls(), 1);
    EXPECT_TRUE(recorder.Notifies().isEmpty()); // the content waits for the answer
    // A late answer still counts: the call was waiting, not given up on.
    recorder.SetSilent(false);
    recorder.Release();
    ASSERT_TRUE(WaitFor([&] { return now.Id() != 0; }));
    ASSERT_EQ(recorder.Notifies().size(), 1);
    EXPECT_EQ(recorder.Notifies()[0].body, "Radio");
    EXPECT_EQ(recorder.Notifies()[0].summary, "Three & Four");
}

TEST_F(NotificationsTest, NoServerOnTheBusShowsNothingAndWaitsForNothing) {
    Notification now(Server());
    bool loopWentOn = false;
    QTimer::singleShot(0, [&] { loopWentOn = true; });
    now.Show(Text("One"));
    // The bus answers at once that no one has the name.
    ASSERT_TRUE(WaitFor([&] { return loopWentOn && !Server().Asking(); }));
    EXPECT_FALSE(Server().Capabilities().has_value());
    EXPECT_EQ(now.Id(), 0u);
    // A server that comes later is found with the next notification.
    NotificationRecorder& recorder = StartRecorder({});
    now.Show(Text("Two"));
    ASSERT_TRUE(WaitFor([&] { return now.Id() != 0; }));
    EXPECT_EQ(recorder.Notifies().size(), 1);
    EXPECT_EQ(recorder.Notifies()[0].summary, "Two");
}

// The recorder as a program of its own, as the tests of the real Tunelark
// use it: it prints each call and takes clicks on its standard input.
TEST_F(NotificationsTest, TheRecorderProgramPrintsEachCallAndSendsClicks) {
    QProcess recorder;
    recorder.setProcessEnvironment(bus_.Environment());
    recorder.start(QStringLiteral(TUNELARK_TEST_BIN_DIR "/tunelark-notification-recorder"),
                   {QStringLiteral("--capabilities"), QStringLiteral("actions,body-markup")});
    QList<QJsonObject> calls;
    const auto readCalls = [&] {
        while (recorder.canReadLine()) {
            calls << QJsonDocument::fromJson(recorder.readLine()).object();
        }
        return !calls.isEmpty();
    };
    ASSERT_TRUE(WaitFor([&] { return readCalls() && calls.last()["call"] == "ready"; }));
    Notification now(Server());
    QSignalSpy actions(&now, &Notification::actionInvoked);
    now.Show(Text("One", "Radio & Co"), {{QStringLiteral("keep"), QStringLiteral("Keep")}});
    ASSERT_TRUE(WaitFor([&] { return readCalls() && calls.last()["call"] == "Notify"; }));
    const QJsonObject notify = calls.last();
    EXPECT_EQ(notify["summary"], "One");
    EXPECT_EQ(notify["body"], "Radio &amp; Co");
    EXPECT_EQ(notify["actions"].toVariant().toStringList(), (QStringList{"keep", "Keep"}));
    EXPECT_EQ(notify["hints"]["transient"], true);
    ASSERT_TRUE(WaitFor([&] { return now.Id() != 0; }));
    EXPECT_EQ(notify["id"].toInteger(), now.Id());
    recorder.write("invoke " + QByteArray::number(now.Id()) + " keep\n");
    ASSERT_TRUE(WaitFor([&] { return actions.size() == 1; }));
    EXPECT_EQ(actions.at(0).at(0), "keep");
    recorder.kill();
    recorder.waitForFinished();
}

TEST(Notifications, WithoutASessionBusNothingIsSentAndNothingWaits) {
    for (const char* address : {"disabled:", "unix:path=/nonexistent/bus"}) {
        const QString name = QStringLiteral("nobus-") + QLatin1String(address);
        {
            NotificationServer server(QDBusConnection::connectToBus(QLatin1String(address), name),
                                      QStringLiteral("Tunelark"), QString(), QString());
            EXPECT_FALSE(server.Connected()) << address;
            Notification now(server);
            now.Show(Text("One"));
            now.Close();
            EXPECT_EQ(now.Id(), 0u);
            EXPECT_FALSE(server.Asking());
        }
        QDBusConnection::disconnectFromBus(name);
    }
}

} // namespace
} // namespace tunelark::platform
