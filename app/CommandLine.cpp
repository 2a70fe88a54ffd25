/*
 * Sorts the process's arguments into an action and answers those that need nothing but text.
 * ParseCommandLine gives a short-lived Parser the arguments in front of the engine's marker and
 * returns the outcome as a CommandLine. Answer takes that, prints the help, version or error text
 * and gives an exit code, or gives nothing when the caller has to go on. HelpText builds a Parser
 * of its own, so the usage comes from the same option table that reads the arguments.
 */
#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

namespace tunelark {
namespace {

constexpr int UsageError = 2;

// Compared with whole arguments, so only an argument that is exactly this text ends the program's
// own part.
const QString EngineArguments = QStringLiteral("--webEngineArgs");

// The options QGuiApplication and QApplication take themselves (their
// documentation's lists), accepted here so that a start with them still
// works; hidden from the usage.
const char* const QtValueOptions[] = {
    "platform",      "platformpluginpath",
    "platformtheme", "plugin",
    "qmljsdebugger", "qwindowgeometry",
    "qwindowicon",   "qwindowtitle",
    "session",       "display",
    "geometry",      "style",
    "stylesheet",    "dialogs",
    "fontengine",
};
// Kept apart from the value options because these must not swallow the argument that follows them.
const char* const QtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb"};

// The options are members because parsing asks isSet() with the same objects that were added.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Shows this help and exits.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Shows the version and exits.")};
    QCommandLineOption keep{
        QStringLiteral("keep"),
        QStringLiteral("Keeps the song playing now in the running Tunelark, from its first\n"
                       "second, as a file in the music folder's Tunelark folder; exits 0\n"
                       "when it is being kept, 1 with the reason when nothing plays or\n"
                       "no Tunelark runs.")};

    // With this mode "-help" means "--help", but "-hv" is one unknown name, not -h and -v
    // together.
    Parser() {
        // Qt's own options have one dash and long names ("-platform xcb").
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(
            QStringLiteral("Plays internet radio stations in one small window.\n"
                           "Started again while it runs, it shows the running window."));
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(keep);
        for (const char* name : QtValueOptions) {
            // The value name makes the option take a value: in "-platform xcb" the "xcb" belongs
            // to it. Without that, "xcb" would be left as a positional argument and be refused as
            // unexpected.
            QCommandLineOption option(QLatin1String(name), QString(), QStringLiteral("value"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
        for (const char* name : QtFlagOptions) {
            QCommandLineOption option{QString::fromLatin1(name)};
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }
};

// "/usr/bin/tunelark" gives "tunelark"; an empty path, or one ending in a slash, has no file name
// and gives the fallback.
QString ProgramName(const QString& program) {
    const QString name = QFileInfo(program).fileName();
    return name.isEmpty() ? QStringLiteral("tunelark") : name;
}

void Print(std::FILE* file, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), file);
    std::fflush(file);
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    Parser p;
    // The browser engine's part is not ours to read.
    const qsizetype engine = arguments.indexOf(EngineArguments);
    CommandLine commandLine;
    // parse() reports failure by its result, where process() would print and exit by itself and
    // need an application object. first(engine) leaves out the marker too.
    if (!p.parser.parse(engine < 0 ? arguments : arguments.first(engine))) {
        commandLine.action = CommandLine::Action::Error;
        commandLine.error = p.parser.errorText();
    } else if (p.parser.isSet(p.help)) {
        // The order of these branches is the precedence: "--keep --version --help" shows the help,
        // and a stray argument beside any of the three is ignored.
        commandLine.action = CommandLine::Action::Help;
    } else if (p.parser.isSet(p.version)) {
        commandLine.action = CommandLine::Action::Version;
    } else if (p.parser.isSet(p.keep)) {
        commandLine.action = CommandLine::Action::Keep;
    } else if (!p.parser.positionalArguments().isEmpty()) {
        commandLine.action = CommandLine::Action::Error;
        commandLine.error = QStringLiteral("Unexpected argument '%1'.")
                                .arg(p.parser.positionalArguments().constFirst());
    }
    return commandLine;
}

// Replaces the first line of Qt's text with one naming the program; mid(end) starts at the line
// break, so the rest follows unchanged.
QString HelpText(const QString& program) {
    QString text = Parser().parser.helpText();
    // Without an application object Qt cannot name the program.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    return QStringLiteral("Usage: %1 [options]").arg(ProgramName(program)) + text.mid(end);
}

QString VersionText() {
    return QStringLiteral("Tunelark " TUNELARK_VERSION);
}

// An empty result means the caller must go on, for Keep as well as for Start.
std::optional<int> Answer(const CommandLine& commandLine, const QString& program, std::FILE* out,
                          std::FILE* err) {
    switch (commandLine.action) {
    case CommandLine::Action::Start:
    case CommandLine::Action::Keep:
        return std::nullopt;
    case CommandLine::Action::Help:
        Print(out, HelpText(program));
        return 0;
    case CommandLine::Action::Version:
        Print(out, VersionText() + QLatin1Char('\n'));
        return 0;
    case CommandLine::Action::Error:
        Print(err, ProgramName(program) + QStringLiteral(": ") + commandLine.error +
                       QStringLiteral("\n\n") + HelpText(program));
        return UsageError;
    }
    return std::nullopt;
}

} // namespace tunelark
