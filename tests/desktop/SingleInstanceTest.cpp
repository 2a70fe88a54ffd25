// One Tunelark a session: the first start holds the name, a later one asks
// it to show itself and ends; actions reach the running one; without a bus,
// or with a first start that hangs, nobody waits beyond the limit.
#include "PrivateBus.h"
#include "Waits.h"

#include "platform/instance/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace tunelark::platform {
namespace {

using tunelark::test::PrivateBus;
using tunelark::test::WaitFor;

using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;

// Milliseconds that End() waits for a killed process to be gone.
constexpr int Deadline = 5000;
// The time a start or a call gives the other side to answer; passed to Start, ActivateFirst and
// RunActionInFirst alike.
constexpr std::chrono::milliseconds Limit = 1000ms;

// GoogleTest builds a new fixture for each test, so each test has its own bus and a name held in
// one test cannot decide a claim in the next.
class SingleInstanceTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests need not
        // check the bus themselves.
        if (!bus_.Ready()) {
            GTEST_FAIL() << "no private session bus (dbus-daemon)";
        }
    }

    // A start on a connection of its own, as a process of its own would be.
    std::unique_ptr<SingleInstance> Started(const QString& name) {
        auto instance = std::make_unique<SingleInstance>(bus_.Connect(name));
        // Connected before Start, so the signal cannot be missed. The claim must come through the
        // event loop and not from within Start: a caller may then connect its handlers after the
        // call.
        QSignalSpy claimed(instance.get(), &SingleInstance::claimed);
        instance->Start(Limit);
        EXPECT_TRUE(claimed.isEmpty()) << "decided before Start returned";
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The callers
        // check Result() themselves.
        EXPECT_TRUE(WaitFor([&] { return !claimed.isEmpty(); })) << name.toStdString();
        return instance;
    }

    PrivateBus bus_;
};

TEST_F(SingleInstanceTest, TheSecondStartAsksTheFirstToShowItself) {
    auto first = Started(QStringLiteral("first"));
    ASSERT_EQ(first->Result(), Claim::First);
    // The spy must exist before the second start sends its request; a signal emitted earlier would
    // not be recorded.
    QSignalSpy asked(first.get(), &SingleInstance::activateRequested);
    const auto second = Started(QStringLiteral("second"));
    ASSERT_EQ(second->Result(), Claim::Second);
    QSignalSpy activated(second.get(), &SingleInstance::activated);
    second->ActivateFirst({QStringLiteral("token-1"), QStringLiteral("startup_1_TIME0")}, Limit);
    ASSERT_TRUE(WaitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated.at(0).at(0), true);
    // No wait here: by the time the second hears true, the first must already have emitted its
    // request, and exactly once.
    ASSERT_EQ(asked.size(), 1);
    const auto activation = asked.at(0).at(0).value<Activation>();
    EXPECT_EQ(activation.activationToken, "token-1");
    EXPECT_EQ(activation.startupId, "startup_1_TIME0");

    // The name goes with the first: the next start is first again.
    QDBusConnection watcher = bus_.Connect(QStringLiteral("watcher"));
    // Qt keeps a named connection open until disconnectFromBus is called and the last handle to it
    // is gone. Hence both steps: drop the instance with its handle, then the name in Qt's list.
    first.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("first"));
    // The bus handles the disconnect in its own time, so the third start waits until the name is
    // free. The second is still connected; were it queued for the name, the bus would pass the
    // name on to it and this wait would fail.
    ASSERT_TRUE(WaitFor([&] {
        return !watcher.interface()->isServiceRegistered(SingleInstance::ServiceName).value();
    }));
    const auto third = Started(QStringLiteral("third"));
    EXPECT_EQ(third->Result(), Claim::First);
}

TEST_F(SingleInstanceTest, ActionsRunInTheFirstAndSayWhyNot) {
    // This instance is not started, so it claims nothing; running an action needs a connection but
    // no claim.
    const auto caller = std::make_unique<SingleInstance>(bus_.Connect(QStringLiteral("caller")));
    QSignalSpy done(caller.get(), &SingleInstance::actionDone);
    caller->RunActionInFirst(QStringLiteral("keep"), Limit);
    ASSERT_TRUE(WaitFor([&] { return done.size() == 1; }));
    EXPECT_EQ(done.at(0).at(0), "Tunelark does not run.");

    const auto first = Started(QStringLiteral("first"));
    ASSERT_EQ(first->Result(), Claim::First);
    caller->RunActionInFirst(QStringLiteral("keep"), Limit);
    ASSERT_TRUE(WaitFor([&] { return done.size() == 2; }));
    EXPECT_EQ(done.at(1).at(0), "Tunelark has no action \"keep\".");

    QStringList asked;
    const auto action = [&](const QString& name, std::optional<QString> answer) {
        // The name and the answer are copied into the action because it runs after this helper has
        // returned; only the list of calls is shared with the test.
        first->AddAction(name, [&asked, name, answer] {
            asked << name;
            return answer;
        });
    };
    // No value means that the action succeeded, which the caller receives as an empty text. A
    // value is the reason why it did nothing, and arrives word for word.
    action(QStringLiteral("keep"), std::nullopt);
    action(QStringLiteral("other"), QStringLiteral("Nothing plays."));
    action(QString(64, 'x'), QStringLiteral("Too long."));
    caller->RunActionInFirst(QStringLiteral("keep"), Limit);
    caller->RunActionInFirst(QStringLiteral("other"), Limit);
    // A name is cut to 64 characters before it is looked up.
    caller->RunActionInFirst(QString(200, 'x'), Limit);
    // Names are compared with case, so this one finds nothing and no action runs.
    caller->RunActionInFirst(QStringLiteral("Keep"), Limit);
    // Two answers from above and four new ones. The four calls went out without a wait between
    // them, so the indexes 2 to 5 below also require the answers to come in the order of the
    // calls.
    ASSERT_TRUE(WaitFor([&] { return done.size() == 6; }));
    EXPECT_EQ(done.at(2).at(0), "");
    EXPECT_EQ(done.at(3).at(0), "Nothing plays.");
    EXPECT_EQ(done.at(4).at(0), "Too long.");
    EXPECT_EQ(done.at(5).at(0), "Tunelark has no action \"Keep\".");
    EXPECT_EQ(asked, (QStringList{"keep", "other", QString(64, 'x')}));
}

TEST(SingleInstance, WithoutASessionBusEveryStartIsAlone) {
    const QString name = QStringLiteral("nobus");
    {
        // The connection to this address does not come up, so the instance gets a handle without a
        // bus. It must still decide, through the event loop as with a bus, and not leave the
        // program waiting.
        SingleInstance instance(QDBusConnection::connectToBus(QStringLiteral("disabled:"), name));
        QSignalSpy claimed(&instance, &SingleInstance::claimed);
        QSignalSpy activated(&instance, &SingleInstance::activated);
        instance.Start(Limit);
        EXPECT_TRUE(claimed.isEmpty());
        ASSERT_TRUE(WaitFor([&] { return !claimed.isEmpty(); }));
        EXPECT_EQ(claimed.at(0).at(0).value<Claim>(), Claim::Alone);
        // With nobody to ask, the answer is false, and it comes by the same signal, so a caller
        // needs no separate path for it.
        instance.ActivateFirst({}, Limit);
        ASSERT_TRUE(WaitFor([&] { return !activated.isEmpty(); }));
        EXPECT_EQ(activated.at(0).at(0), false);
    }
    // Outside the block, so that the instance has let go of its handle before the name is removed.
    QDBusConnection::disconnectFromBus(name);
}

TEST(SingleInstance, ActivationTextsFromTheBusAreChecked) {
    // A text is taken whole or not at all: 256 characters pass, 257 give an empty text and not the
    // first 256, unlike action names, which are cut. Blanks, control characters, non-ASCII letters
    // and values that are not strings give an empty text too. A missing token does not keep the
    // startup id from being read.
    struct Case {
        const char* why;
        QVariantMap data;
        QString token;
        QString startupId;
    } const cases[] = {
        {"both",
         {{"activation-token", "abc_1"}, {"desktop-startup-id", "x_TIME2"}},
         "abc_1",
         "x_TIME2"},
        {"neither", {}, "", ""},
        {"not a string",
         {{"activation-token", 5}, {"desktop-startup-id", QStringList{"a"}}},
         "",
         ""},
        {"a blank", {{"activation-token", "a b"}}, "", ""},
        {"a control character", {{"activation-token", "a\nb"}}, "", ""},
        {"not ASCII", {{"activation-token", QString::fromUtf8("caf\xC3\xA9")}}, "", ""},
        {"too long", {{"activation-token", QString(257, 'a')}}, "", ""},
        {"at the bound", {{"activation-token", QString(256, 'a')}}, QString(256, 'a'), ""},
        {"other keys", {{"other", "x"}, {"desktop-startup-id", "id"}}, "", "id"},
    };
    for (const Case& c : cases) {
        const Activation activation = Activation::FromPlatformData(c.data);
        EXPECT_EQ(activation.activationToken, c.token) << c.why;
        EXPECT_EQ(activation.startupId, c.startupId) << c.why;
    }
}

// Two real processes, as two starts of the program.
class InstanceProcesses : public SingleInstanceTest {
  protected:
    std::unique_ptr<QProcess> Start(const QStringList& arguments = {},
                                    const QString& token = QString()) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = bus_.Environment();
        // The environment is copied from the test runner, which may have been launched with a
        // token of its own; without this the helper could pass that one on.
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        if (!token.isEmpty()) {
            environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
        }
        process->setProcessEnvironment(environment);
        // Returns before the helper is up; the tests wait for its output with Said() or for its
        // end with Ended().
        process->start(QStringLiteral(TUNELARK_TEST_BIN_DIR "/tunelark-instance-helper"),
                       arguments);
        return process;
    }

    // Collects whole lines into the caller's list until `line` is among them. The list keeps what
    // came before, so a line that was read earlier is found at once, and a test can compare the
    // complete output afterwards.
    static bool Said(QProcess& process, QStringList& lines, const QString& line) {
        return WaitFor([&] {
            while (process.canReadLine()) {
                lines << QString::fromUtf8(process.readLine()).trimmed();
            }
            return lines.contains(line);
        });
    }

    // waitForFinished gives false for a process that has ended already.
    static bool Ended(QProcess& process) {
        return WaitFor([&] { return process.state() == QProcess::NotRunning; });
    }

    static void End(QProcess& process) {
        process.kill();
        process.waitForFinished(Deadline);
    }
};

TEST_F(InstanceProcesses, TheSecondProcessRaisesTheFirstAndEndsWithZero) {
    const auto first = Start();
    QStringList firstSaid;
    ASSERT_TRUE(Said(*first, firstSaid, "first"));
    const auto second = Start({}, QStringLiteral("token-from-the-launcher"));
    QStringList secondSaid;
    ASSERT_TRUE(Said(*second, secondSaid, "activated true")) << secondSaid.join('|').toStdString();
    ASSERT_TRUE(Ended(*second));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(secondSaid, (QStringList{"second", "activated true"}));
    // The token has gone from the second's environment over the bus to the first, which prints it.
    EXPECT_TRUE(Said(*first, firstSaid, "activate token-from-the-launcher"));

    const auto action = Start({QStringLiteral("--action"), QStringLiteral("ping")});
    ASSERT_TRUE(Ended(*action));
    EXPECT_EQ(action->exitCode(), 0);
    // Nothing has read this output before, so the comparison covers all that the process printed.
    EXPECT_EQ(action->readAllStandardOutput(), "action ok\n");
    End(*first);
}

TEST_F(InstanceProcesses, AFirstThatHangsKeepsTheSecondNoLongerThanTheLimit) {
    const auto first = Start();
    QStringList firstSaid;
    ASSERT_TRUE(Said(*first, firstSaid, "first"));
    ::kill(static_cast<pid_t>(first->processId()), SIGSTOP);
    // A stopped process keeps its bus connection and with it the name. The bus therefore still
    // makes this start the second, but the request to the first gets no answer.
    const auto second = Start();
    QStringList secondSaid;
    ASSERT_TRUE(Said(*second, secondSaid, "activated false")) << secondSaid.join('|').toStdString();
    ASSERT_TRUE(Ended(*second));
    // The exit code tells the two outcomes apart: 0 when the first answered, 1 when it did not.
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(secondSaid, (QStringList{"second", "activated false"}));
    ::kill(static_cast<pid_t>(first->processId()), SIGCONT);
    End(*first);
}

} // namespace
} // namespace tunelark::platform
