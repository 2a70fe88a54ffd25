// `tunelark --keep`: the program asks the running Tunelark's "keep" action
// over the session bus (a private one here) and exits 0 when the song is
// being kept, 1 with a one-line reason otherwise.

#include "PrivateBus.h"

#include "platform/instance/SingleInstance.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace {

using tunelark::platform::SingleInstance;
using namespace std::chrono_literals;
using tunelark::test::PrivateBus;

struct Outcome {
    int code = -1;
    QString err;
};

// Runs `Tunelark --keep` on `bus`, without a display: it needs none.
Outcome KeepFromShell(const PrivateBus& bus) {
    QProcess program;
    QProcessEnvironment environment = bus.Environment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TUNELARK_TEST_BIN_DIR "/Tunelark"), {QStringLiteral("--keep")});
    Outcome run;
    // Waiting for another process, not for a time: it ends on its own.
    if (QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 20000) &&
        program.exitStatus() == QProcess::NormalExit) {
        run.code = program.exitCode();
    }
    run.err = QString::fromLocal8Bit(program.readAllStandardError());
    return run;
}

TEST(KeepFromTheCommandLine, AnswersWithTheRunningProgramsVerdict) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Ready()) << "no private session bus (dbus-daemon)";

    // No Tunelark runs.
    Outcome run = KeepFromShell(bus);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, QStringLiteral("tunelark: Tunelark does not run.\n"));

    // A running Tunelark, as its "keep" action answers.
    SingleInstance first(bus.Connect(QStringLiteral("first")));
    QSignalSpy claimed(&first, &SingleInstance::claimed);
    first.Start(1000ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !claimed.isEmpty(); }, 5000));
    ASSERT_EQ(first.Result(), SingleInstance::Claim::First);
    std::optional<QString> answer = QStringLiteral("No station is playing.");
    QStringList asked;
    first.AddAction(QStringLiteral("keep"), [&] {
        asked.append(QStringLiteral("keep"));
        return answer;
    });
    run = KeepFromShell(bus);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, QStringLiteral("tunelark: No station is playing.\n"));

    answer.reset();
    run = KeepFromShell(bus);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("keep"), QStringLiteral("keep")}));
}

} // namespace
