// The command line, read without an application object (as the program
// reads it before it looks for a display): what each form asks for, and
// what help, version and errors print.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <string>

namespace tunelark {
namespace {

using Action = CommandLine::Action;

// The rows also fix which option wins. Help comes before version and keep, whatever the order, and
// an unknown option is an error even after --help. A value glued to an option that takes none is
// an error as well.
TEST(CommandLine, EachFormAsksForWhatItSays) {
    struct Case {
        QStringList arguments; // after the program's name
        Action action;
        const char* error;
    } const cases[] = {
        {{}, Action::Start, ""},
        {{"--help"}, Action::Help, ""},
        {{"-h"}, Action::Help, ""},
        {{"--version"}, Action::Version, ""},
        {{"-v"}, Action::Version, ""},
        {{"--version", "--help"}, Action::Help, ""},
        {{"--keep"}, Action::Keep, ""},
        {{"--keep", "--help"}, Action::Help, ""},
        {{"--keep=now"}, Action::Error, "Unexpected value after '--keep'."},
        // Qt's own options stay the application object's.
        {{"-platform", "offscreen"}, Action::Start, ""},
        {{"--platform", "xcb"}, Action::Start, ""},
        {{"-platform=wayland"}, Action::Start, ""},
        {{"-style", "Fusion", "-reverse", "-qwindowgeometry", "300x200+0+0"}, Action::Start, ""},
        // The browser engine's part is not read.
        {{"--webEngineArgs", "--no-sandbox", "stray"}, Action::Start, ""},
        {{"-platform", "xcb", "--webEngineArgs", "--enable-logging"}, Action::Start, ""},
        {{"--enable-logging"}, Action::Error, "Unknown option 'enable-logging'."},
        {{"--bogus"}, Action::Error, "Unknown option 'bogus'."},
        {{"-x"}, Action::Error, "Unknown option 'x'."},
        {{"--help", "--bogus"}, Action::Error, "Unknown option 'bogus'."},
        {{"stray"}, Action::Error, "Unexpected argument 'stray'."},
        {{"--version=2"}, Action::Error, "Unexpected value after '--version'."},
        {{"-platform"}, Action::Error, "Missing value after '-platform'."},
    };
    for (const Case& c : cases) {
        // The program's path goes first, as in argv, so the parser does not take the first real
        // argument for the program's name.
        const CommandLine commandLine =
            ParseCommandLine(QStringList{QStringLiteral("/usr/bin/tunelark")} + c.arguments);
        const std::string shown = c.arguments.join(' ').toStdString();
        EXPECT_EQ(commandLine.action, c.action) << shown;
        // Compared for every row, so a form that is accepted must also leave the error text empty.
        EXPECT_EQ(commandLine.error.toStdString(), c.error) << shown;
    }
    // Parsing must not create an application object. The check holds only as long as nothing else
    // in this test program makes one.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// What a file opened for the test received.
struct Captured {
    // The file has no name to clean up, and closing it removes it. The struct owns the handle, so
    // it is not to be copied: two destructors would close the same file.
    Captured() : file(std::tmpfile()) {}
    ~Captured() { std::fclose(file); }
    std::string Text() const {
        std::string text;
        // The writer leaves the position at the end. Going back is also what C requires between
        // writing to a stream and reading from it.
        std::rewind(file);
        // `c` is an int so that EOF stays different from a byte 0xFF.
        for (int c; (c = std::fgetc(file)) != EOF;) {
            text += static_cast<char>(c);
        }
        return text;
    }
    std::FILE* file;
};

// Runs the parser and the answer together, with files in place of the standard streams, and
// replaces both strings on each call, so a test can use the same pair again. No exit code, meaning
// the program is to start, comes back as -1, which is apart from the 0 and 2 expected below.
int Answered(const QStringList& arguments, std::string& out, std::string& err) {
    Captured o;
    Captured e;
    const std::optional<int> code =
        Answer(ParseCommandLine(QStringList{QStringLiteral("/usr/bin/tunelark")} + arguments),
               QStringLiteral("/usr/bin/tunelark"), o.file, e.file);
    out = o.Text();
    err = e.Text();
    return code.value_or(-1);
}

TEST(CommandLine, HelpVersionAndErrorsPrintAndEnd) {
    std::string out;
    std::string err;
    EXPECT_EQ(Answered({"--help"}, out, err), 0);
    EXPECT_EQ(err, "");
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the usage line. The line names the program without the folder of the path it was given.
    EXPECT_EQ(out.rfind("Usage: tunelark [options]\n", 0), 0u) << out;
    EXPECT_NE(out.find("-h, --help"), std::string::npos) << out;
    EXPECT_NE(out.find("-v, --version"), std::string::npos) << out;
    EXPECT_NE(out.find("--keep"), std::string::npos) << out;
    EXPECT_EQ(out.find("platform"), std::string::npos) << "Qt's options are Qt's: " << out;

    EXPECT_EQ(Answered({"--version"}, out, err), 0);
    // The literals are joined by the compiler, so TUNELARK_VERSION has to be a string literal.
    EXPECT_EQ(out, "Tunelark " TUNELARK_VERSION "\n");
    EXPECT_EQ(err, "");

    // An error exits with 2 and writes its message, an empty line and the usage to the error
    // stream, leaving standard output empty for whoever pipes it.
    EXPECT_EQ(Answered({"--bogus"}, out, err), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("tunelark: Unknown option 'bogus'.\n\nUsage: tunelark [options]\n", 0), 0u)
        << err;

    EXPECT_EQ(Answered({}, out, err), -1); // a start: nothing printed, no exit code
    EXPECT_EQ(out + err, "");
}

} // namespace
} // namespace tunelark
