#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// A session bus of the test's own (dbus-daemon), ended with the object. The
// suite runs without a session bus on purpose; tests that need one start
// this. Connect() gives a connection of its own each call, as a separate
// program would have.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Ready() const { return !address_.isEmpty(); }
    QString Address() const { return address_; }
    // The system's environment with this bus as the session bus.
    QProcessEnvironment Environment() const;

    // A new connection to the bus under `name` (unique within the process),
    // closed when the object goes.
    QDBusConnection Connect(const QString& name);

  private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};
