// What the listener is told about a keep: one line for standard error and a
// notification, the same words in both; titles are outside input.

#include "core/KeepReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tunelark::KeepAnswer;
using tunelark::KeepProblem;
using tunelark::KeepReport;

// Builds a report with a fixed folder. The file name is filled in only for KeepProblem::None, so a
// row with a problem carries no kept file; the station can be left out where the title already
// names the song.
KeepReport Report(KeepProblem problem, std::string title, std::string station = "Lab FM") {
    KeepReport report;
    report.problem = problem;
    report.title = std::move(title);
    report.station = std::move(station);
    report.folder = "/home/ann/Music/Tunelark";
    report.file = problem == KeepProblem::None ? "A - B (Lab FM).mp3" : "";
    return report;
}

TEST(KeepReport, OneLineAndANotificationForEachOutcome) {
    struct Row {
        KeepReport report;
        std::string line;
        std::string summary;
    };
    const std::vector<Row> table = {
        {Report(KeepProblem::None, "A - B"), "Kept: A - B", "Kept: A - B"},
        // Without a title the song is called by its station, else "the stream".
        {Report(KeepProblem::None, ""), "Kept: Lab FM", "Kept: Lab FM"},
        {Report(KeepProblem::None, "", ""), "Kept: the stream", "Kept: the stream"},
        {Report(KeepProblem::DiskFull, "A - B"),
         "Could not keep \"A - B\": the disk of /home/ann/Music/Tunelark is full.",
         "Could not keep \"A - B\""},
        {Report(KeepProblem::ReadOnly, "A - B"),
         "Could not keep \"A - B\": the folder /home/ann/Music/Tunelark is read-only.",
         "Could not keep \"A - B\""},
        {Report(KeepProblem::FolderIsLink, "A - B"),
         "Could not keep \"A - B\": /home/ann/Music/Tunelark is a symbolic link or no folder; "
         "songs are kept only in a folder of its own.",
         "Could not keep \"A - B\""},
        // Control characters in a title reach neither the terminal nor the
        // notification.
        {Report(KeepProblem::None, "A\x1B[2J - B\nC"), "Kept: A[2J - BC", "Kept: A[2J - BC"},
    };
    for (const Row& row : table) {
        EXPECT_EQ(tunelark::KeepLine(row.report), row.line) << row.line;
        const auto notice = tunelark::KeepNotice(row.report);
        EXPECT_EQ(notice.summary, row.summary) << row.line;
        // Kept() picks the body to expect: file and folder word for word for a kept song, but for
        // a problem only the sentence that playing goes on, so the rest of that text can change
        // without breaking this test.
        if (row.report.Kept()) {
            EXPECT_EQ(notice.body, row.report.file + " in " + row.report.folder);
        } else {
            EXPECT_NE(notice.body.find("Playing goes on."), std::string::npos) << notice.body;
        }
    }
}

TEST(KeepReport, ALongTitleIsBoundedOnACharacterBoundary) {
    std::string title;
    // One character is three bytes, so the title is 3000 bytes long and two of three cut positions
    // would fall inside a character.
    for (int i = 0; i < 1000; ++i) {
        title += "\xE6\xBC\xA2";
    }
    const auto notice = tunelark::KeepNotice(Report(KeepProblem::None, title));
    EXPECT_LE(notice.summary.size(), tunelark::MaxNotificationText);
    EXPECT_EQ(notice.summary.rfind("Kept: ", 0), 0u);
    // The 6 is the length of "Kept: ". What follows must be whole three-byte characters: 300 bytes
    // would pass, 301 leave a remainder of 1.
    EXPECT_EQ((notice.summary.size() - 6) % 3, 0u) << "cut inside a character";
}

TEST(KeepReport, OnlyNothingPlayingIsAnErrorForTheCommandLine) {
    EXPECT_EQ(tunelark::KeepAnswerError(KeepAnswer::NothingPlaying), "No station is playing.");
    // Empty text means no error. AlreadyKeeping and NothingNew must give it too, although nothing
    // new is started or found, so only NothingPlaying comes with a message.
    for (const KeepAnswer answer : {KeepAnswer::Keeping, KeepAnswer::AlreadyKeeping,
                                    KeepAnswer::Held, KeepAnswer::NothingNew}) {
        EXPECT_EQ(tunelark::KeepAnswerError(answer), "") << tunelark::ToString(answer);
    }
}

} // namespace
