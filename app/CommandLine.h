#pragma once

// The program's command line, read with Qt's parser before any application
// object exists: --help and --version need no display. Qt's own options
// (-platform, -style, ...) are accepted and left to the application object;
// everything after --webEngineArgs belongs to the browser engine.

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace tunelark {

struct CommandLine {
    enum class Action {
        Start,   // open the window (or raise the running one)
        Help,    // print the usage, exit 0
        Version, // print the version, exit 0
        Keep,    // ask the running program to keep the song playing now
        Error,   // print the error and the usage, exit 2
    };
    Action action = Action::Start;
    QString error; // for Error: one line, ending in a full stop
};

// `arguments` as the process got them, the program's name first.
CommandLine ParseCommandLine(const QStringList& arguments);

// The usage with every option of the program's own (not Qt's).
QString HelpText(const QString& program);
// "Tunelark <version>".
QString VersionText();

// For Help, Version and Error: prints what they print (the usage and the
// version to `out`, an error and the usage to `err`) and gives the exit
// code. Nothing for Start. `program` is the name the usage shows.
std::optional<int> Answer(const CommandLine& commandLine, const QString& program,
                          std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace tunelark
