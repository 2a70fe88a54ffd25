#pragma once

// The real program for the end-to-end tests: copied with its engine modules
// into a folder of the test's own with a station list beside it, and
// playing to a sound sink of the test's own.

#include "ListFixtures.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tunelark::test {

// Copies the program and its engine modules into `dir` (it loads them from
// its own folder) with a station list of these stations beside it; gives
// the program's path, empty when something could not be written.
QString InstallProgram(const QTemporaryDir& dir, const PlainStations& stations);

// The program's state and settings in `dir`, not in the user's folders: a
// station played there must not be selected at the next test's start.
QProcessEnvironment OwnStateFiles(QProcessEnvironment environment, const QTemporaryDir& dir);

// Why the program cannot be run and heard here (the display and input
// tools, the sound server and its sink "null", the audio fixtures, and the
// tools in `more`); empty when it can.
QString MissingForPlayback(const QStringList& more = {});

// A sink of the test's own on the sound server, unloaded at the end: the
// suite's other players sound on the shared sink at the same time, and
// their audio must not pass for the program's. The program plays to it
// through PULSE_SINK, as a listener's desktop could direct it.
class PrivateSink {
  public:
    PrivateSink();
    ~PrivateSink();
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;

    bool Ready() const { return !module_.isEmpty(); }
    // The environment for a program that is to play to this sink.
    QProcessEnvironment Environment(QProcessEnvironment environment) const;
    // Records the sink's monitor as 16-bit stereo at 44.1 kHz.
    void StartRecorder(QProcess& recorder) const;

  private:
    QString name_;
    QString module_;
};

} // namespace tunelark::test
