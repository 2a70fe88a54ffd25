/*
 * Starts a dbus-daemon child process, waits for the address it prints, and gives that address out,
 * to child programs through an environment and to the test through named connections. The
 * constructor blocks until the address line is in, the daemon ends or five seconds pass. The
 * destructor closes the named connections before it kills the daemon.
 */
#include "PrivateBus.h"

#include <QTest>

PrivateBus::PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    if (daemon_.waitForStarted(5000)) {
        // The address is its first line; it stays empty when none comes.
        (void)QTest::qWaitFor(
            [&] {
                daemon_.waitForReadyRead(100);
                address_ += QString::fromLocal8Bit(daemon_.readAllStandardOutput());
                return address_.contains('\n') || daemon_.state() == QProcess::NotRunning;
            },
            5000);
    }
    // Output without a line end may be half an address, so it counts as none.
    address_ = address_.contains('\n') ? address_.trimmed() : QString();
}

PrivateBus::~PrivateBus() {
    for (const QString& name : std::as_const(names_)) {
        QDBusConnection::disconnectFromBus(name);
    }
    daemon_.kill();
    daemon_.waitForFinished(5000);
}

QProcessEnvironment PrivateBus::Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    return environment;
}

QDBusConnection PrivateBus::Connect(const QString& name) {
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
}
