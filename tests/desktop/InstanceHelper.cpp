// A start of the program reduced to its single-instance part, as two
// processes on one session bus see each other: prints "first", "second" or
// "alone" once the name is decided; a first prints "activate <token>" for
// each later start that asks it to show itself and runs the action "ping";
// a second asks the first to show itself, prints "activated true|false" and
// ends (0 when the first answered). With --action NAME it only asks the
// running one for that action and prints "action ok" or "action: <error>".
#include "platform/instance/SingleInstance.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using tunelark::platform::Activation;
using tunelark::platform::SingleInstance;

namespace {

void Say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("action"), QStringLiteral("An action to run."), QStringLiteral("name")});
    parser.process(app);
    constexpr std::chrono::milliseconds Limit(1000);

    SingleInstance instance(QDBusConnection::sessionBus());
    if (parser.isSet(QStringLiteral("action"))) {
        QObject::connect(&instance, &SingleInstance::actionDone, [](const QString& error) {
            Say(error.isEmpty() ? QStringLiteral("action ok") : QStringLiteral("action: ") + error);
            QCoreApplication::exit(error.isEmpty() ? 0 : 1);
        });
        instance.RunActionInFirst(parser.value(QStringLiteral("action")), Limit);
        return app.exec();
    }
    instance.AddAction(QStringLiteral("ping"), [] { return std::optional<QString>(); });
    QObject::connect(&instance, &SingleInstance::activateRequested, [](const Activation& a) {
        Say(QStringLiteral("activate ") + a.activationToken);
    });
    QObject::connect(&instance, &SingleInstance::activated, [](bool answered) {
        Say(QStringLiteral("activated ") +
            (answered ? QStringLiteral("true") : QStringLiteral("false")));
        QCoreApplication::exit(answered ? 0 : 1);
    });
    QObject::connect(&instance, &SingleInstance::claimed, [&](SingleInstance::Claim claim) {
        switch (claim) {
        case SingleInstance::Claim::First:
            Say(QStringLiteral("first"));
            break;
        case SingleInstance::Claim::Second:
            Say(QStringLiteral("second"));
            instance.ActivateFirst(Activation::FromEnvironment(), Limit);
            break;
        case SingleInstance::Claim::Alone:
            Say(QStringLiteral("alone"));
            break;
        }
    });
    instance.Start(Limit);
    return app.exec();
}
