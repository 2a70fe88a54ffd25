#pragma once

// A session bus of the test's own (dbus-daemon), ended with the object. The
// suites run without a session bus on purpose; a test that needs one starts
// this: for its own connections, for a program it starts, or for a desktop
// (sway and its bar) that runs as another user.

#include "Processes.h"

#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace tunelark::test {

class PrivateBus {
  public:
    // Who may connect: the test's own user, or every user (the test runs as
    // root and sway as nobody).
    enum class Users { Own, Every };

    // Listens in a temporary folder of its own.
    PrivateBus();
    // Listens at `folder`/bus; the folder stays the caller's. The daemon
    // takes the environment as it is now (the display, the runtime folder)
    // and hands it to what it starts on demand.
    explicit PrivateBus(const QString& folder, Users users = Users::Own);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Ready() const { return !address_.isEmpty(); }
    // "unix:path=...", empty when the bus did not start.
    QString Address() const { return address_; }
    // The system's environment with this bus as the session bus.
    QProcessEnvironment Environment() const;

    // A new connection to the bus under `name` (unique within the process),
    // closed when the object goes: as a separate program would have.
    QDBusConnection Connect(const QString& name);
    // gdbus with these arguments, on this bus; its standard output, trimmed,
    // empty when it failed.
    QString Gdbus(const QStringList& arguments) const;
    // Whether a well-known name has an owner on this bus.
    bool HasOwner(const QString& name) const;

  private:
    void Start(const QString& folder, Users users);

    std::optional<QTemporaryDir> own_; // the folder of the first form
    Child daemon_;
    QString address_;
    QStringList names_;
};

} // namespace tunelark::test
