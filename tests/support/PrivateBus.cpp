/*
 * Runs a dbus-daemon as a child process and counts it as up once its socket file appears in the
 * chosen folder. Both constructors go through Start, which sets address_ on success alone, so an
 * empty address_ is the one sign of failure. Connections, environments and gdbus calls are built
 * from address_ and are of use only after a successful start.
 */
#include "PrivateBus.h"

#include "XSession.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace tunelark::test {

PrivateBus::PrivateBus() : own_(std::in_place) {
    if (own_->isValid())
        Start(own_->path(), Users::Own);
}

PrivateBus::PrivateBus(const QString& folder, Users users) {
    Start(folder, users);
}

PrivateBus::~PrivateBus() {
    // The named connections are closed while the daemon still runs; QtDBus would otherwise keep
    // them in its process-wide table after this object is gone.
    for (const QString& name : std::as_const(names_))
        QDBusConnection::disconnectFromBus(name);
    daemon_.Stop();
}

void PrivateBus::Start(const QString& folder, Users users) {
    const QString socket = folder + QStringLiteral("/bus");
    const QString listen = QStringLiteral("unix:path=") + socket;
    if (users == Users::Own) {
        // With --nofork the daemon stays the very process that was spawned, so daemon_ can watch
        // and stop it by its process id.
        daemon_ = Child({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--address=" + listen.toStdString()});
    } else {
        // The session bus's rules with every user let in.
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        const QByteArray text =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>" +
            listen.toUtf8() +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return;
        // Closing writes out the buffered text before the daemon reads the file.
        file.close();
        daemon_ = Child(
            {"dbus-daemon", "--config-file=" + config.toStdString(), "--nofork", "--nopidfile"});
    }
    // Up once its socket is there: it listens before it goes on.
    for (int i = 0; i < 200 && daemon_.Running(); ++i) {
        if (QFileInfo::exists(socket)) {
            address_ = listen;
            return;
        }
        // At most 200 waits of 25 ms, about 5 s; a daemon that exits early ends the loop sooner.
        usleep(25000);
    }
    daemon_.Stop();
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

QString PrivateBus::Gdbus(const QStringList& arguments) const {
    return Run(QStringLiteral("gdbus"), arguments, std::chrono::seconds(10), Environment())
        .trimmed();
}

bool PrivateBus::HasOwner(const QString& name) const {
    // gdbus prints the reply as a tuple, "(true,)" for an owned name; other output, or none,
    // counts as not owned.
    return Gdbus({QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                  QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                  QStringLiteral("org.freedesktop.DBus.NameHasOwner"), name}) ==
           QStringLiteral("(true,)");
}

} // namespace tunelark::test
