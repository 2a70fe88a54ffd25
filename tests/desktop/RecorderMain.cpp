// The notification recorder as a program of its own, for tests that run the
// real Tunelark: it takes org.freedesktop.Notifications on the session bus
// (DBUS_SESSION_BUS_ADDRESS), prints "ready" once it has the name, then one
// JSON object a line for each call it gets, and takes commands on standard
// input, one a line: "invoke <id> <key>" (a click on an action) and
// "expire <id>" (the server's timeout).
//
//   tunelark-notification-recorder [--capabilities body-markup,actions] [--silent]
#include "NotificationRecorder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void Print(const QJsonObject& object) {
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("capabilities"), QStringLiteral("What the server can do."),
                      QStringLiteral("list")});
    parser.addOption({QStringLiteral("silent"), QStringLiteral("Never answer.")});
    parser.process(app);
    const QStringList capabilities =
        parser.value(QStringLiteral("capabilities")).split(',', Qt::SkipEmptyParts);

    NotificationRecorder recorder(QDBusConnection::sessionBus(), capabilities);
    if (!recorder.Registered()) {
        std::fprintf(stderr, "cannot take org.freedesktop.Notifications\n");
        return 1;
    }
    recorder.SetSilent(parser.isSet(QStringLiteral("silent")));
    QObject::connect(&recorder, &NotificationRecorder::Recorded, [&] {
        const NotificationRecorder::NotifyCall& call = recorder.Notifies().last();
        QJsonObject hints;
        for (auto it = call.hints.cbegin(); it != call.hints.cend(); ++it) {
            hints.insert(it.key(), QJsonValue::fromVariant(it.value()));
        }
        Print({{"call", "Notify"},
               {"app", call.appName},
               {"replaces", qint64(call.replacesId)},
               {"icon", call.icon},
               {"summary", call.summary},
               {"body", call.body},
               {"actions", QJsonArray::fromStringList(call.actions)},
               {"hints", hints},
               {"timeout", call.timeout},
               {"id", qint64(call.id)}});
    });
    QObject::connect(&recorder, &NotificationRecorder::CloseRecorded, [&] {
        Print({{"call", "CloseNotification"}, {"id", qint64(recorder.Closes().last())}});
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            if (words.size() == 3 && words[0] == "invoke") {
                recorder.InvokeAction(words[1].toUInt(), QString::fromUtf8(words[2]));
            } else if (words.size() == 2 && words[0] == "expire") {
                recorder.Expire(words[1].toUInt());
            }
        }
    });
    Print({{"call", "ready"}});
    return app.exec();
}
