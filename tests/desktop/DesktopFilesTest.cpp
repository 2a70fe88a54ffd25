// The state, the settings and the history as real files: where they go,
// every bad form of them on disk giving the defaults with at most one line
// for the listener, and the writer that keeps the disk off the GUI thread.
#include "ListFixtures.h"

#include "core/TitleHistory.h"
#include "platform/state/DesktopFiles.h"
#include "platform/state/DesktopFilesWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace tunelark::test {
namespace {

namespace fs = std::filesystem;
using platform::DesktopFilesWriter;
using platform::DesktopPlaces;

// The report's lines, kept.
struct Reports {
    // Filled without a lock, so a test reads it only after the work that may report is over: after
    // a flush, after the writer has ended, or after the future's result was taken.
    std::vector<std::string> lines;
    // The function holds a pointer to this object, which therefore has to outlive everything the
    // function is given to. The tests declare it before the writer for that reason.
    platform::ReportFn Fn() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// Only names the places and creates nothing. Both lie two levels below the temporary folder, so
// saving has to make the parent folder as well.
DesktopPlaces PlacesIn(const TempDir& dir) {
    return platform::DesktopPlacesIn(dir.File("state/tunelark"), dir.File("config/tunelark"));
}

// The mask leaves the permission bits alone, so the result can be compared with plain owner
// rights.
fs::perms ModeOf(const std::string& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

// Sets environment variables for one test and puts them back afterwards.
class Environment {
  public:
    // A null value removes the variable. The old value is copied into a string before the change,
    // because the pointer from getenv may not survive setenv.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Environment() {
        // Undone from the newest change to the oldest, which matters when a name was set more than
        // once. XDG_STATE_HOME is removed, set to "/s" and removed again below; going back
        // restores "/s", then removes it, and ends with the value from before the test. In the
        // other order "/s" would stay behind.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->set) {
                ::setenv(it->name, it->value.c_str(), 1);
            } else {
                ::unsetenv(it->name);
            }
        }
    }

  private:
    struct Saved {
        // Only the pointer is kept, so the name has to live until the destructor has run; the
        // tests pass string literals.
        const char* name;
        // Tells a variable that was not set from one that was set to an empty string, since
        // `value` is empty for both.
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// Three environments in turn: only HOME, which gives the usual folders below it; the XDG
// variables, which win over HOME; and none of them, which gives empty paths.
TEST(DesktopPlaces, FollowTheEnvironment) {
    Environment env;
    env.Set("HOME", "/home/l");
    env.Set("XDG_STATE_HOME", nullptr);
    env.Set("XDG_CONFIG_HOME", nullptr);
    DesktopPlaces places = platform::LocateDesktopFiles();
    EXPECT_EQ(places.stateFile, "/home/l/.local/state/tunelark/state");
    EXPECT_EQ(places.historyFile, "/home/l/.local/state/tunelark/history.tsv");
    EXPECT_EQ(places.settingsFile, "/home/l/.config/tunelark/tunelark.conf");
    env.Set("XDG_STATE_HOME", "/s");
    env.Set("XDG_CONFIG_HOME", "/c");
    places = platform::LocateDesktopFiles();
    EXPECT_EQ(places.stateFolder, "/s/tunelark");
    EXPECT_EQ(places.settingsFile, "/c/tunelark/tunelark.conf");
    env.Set("HOME", nullptr);
    env.Set("XDG_STATE_HOME", nullptr);
    env.Set("XDG_CONFIG_HOME", nullptr);
    places = platform::LocateDesktopFiles();
    EXPECT_EQ(places.stateFile, "");
    EXPECT_EQ(places.settingsFile, "");
    // Nowhere to keep anything: the defaults, silently, and saving is a no-op.
    Reports reports;
    EXPECT_EQ(platform::LoadDesktopState(places, reports.Fn()), DesktopState{});
    EXPECT_EQ(platform::LoadSettings(places, reports.Fn()), Settings{});
    EXPECT_NO_THROW(platform::SaveDesktopState(places, {}));
    EXPECT_NO_THROW(platform::AppendHistory(places, "x\n"));
    EXPECT_TRUE(reports.lines.empty());
}

TEST(StateOnDisk, WrittenPrivatelyAndReadBack) {
    TempDir dir;
    const DesktopPlaces places = PlacesIn(dir);
    const DesktopState state{0.4, LastStation{"Radio", "http://r.example/"}};
    platform::SaveDesktopState(places, state);
    // Both levels were made by the save, and both have to be closed to other users, not just the
    // inner one.
    EXPECT_EQ(ModeOf(dir.File("state")), fs::perms::owner_all);
    EXPECT_EQ(ModeOf(places.stateFolder), fs::perms::owner_all);
    EXPECT_EQ(ReadBytes(places.stateFile), FormatState(state));
    Reports reports;
    EXPECT_EQ(platform::LoadDesktopState(places, reports.Fn()), state);
    // Replaced whole, nothing left beside it.
    platform::SaveDesktopState(places, {0.6, std::nullopt});
    EXPECT_EQ(platform::LoadDesktopState(places, reports.Fn()), (DesktopState{0.6, {}}));
    // Counts the entries in the folder. A temporary file left over from replacing the state would
    // make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(places.stateFolder), fs::directory_iterator()),
              1);
    EXPECT_TRUE(reports.lines.empty());
}

// Each case puts something at the state file's path through `make`, then loads it. `lines` is the
// exact number of reports expected: a missing file, a dangling link, a cut-off last line and a
// volume out of range pass silently, while a file that cannot be used as a whole costs one line.
TEST(StateOnDisk, EveryBadFileGivesTheDefaultsAndAtMostOneLine) {
    struct Case {
        const char* why;
        std::function<void(const std::string& path)> make;
        DesktopState state;
        std::size_t lines;
    } const cases[] = {
        {"missing", [](const std::string&) {}, {}, 0},
        {"empty", [](const std::string& p) { WriteBytes(p, ""); }, {}, 1},
        {"cut short",
         [](const std::string& p) { WriteBytes(p, "tunelark-state 1\nvolume=0.3\nstation-na"); },
         {0.3, {}},
         0},
        {"oversized",
         [](const std::string& p) {
             // The start is well formed and gives a volume of 0.3, yet the defaults are expected:
             // a file of more than 1 MiB is refused as a whole and not read up to some limit. The
             // file cut short above does keep its 0.3.
             WriteBytes(p, "tunelark-state 1\nvolume=0.3\n" + std::string(1 << 20, '#'));
         },
         {},
         1},
        {"binary",
         [](const std::string& p) { WriteBytes(p, std::string("\0\x01\x02\xFF", 4)); },
         {},
         1},
        {"garbage", [](const std::string& p) { WriteBytes(p, "<html>hello</html>\n"); }, {}, 1},
        {"a volume at 200%",
         [](const std::string& p) { WriteBytes(p, "tunelark-state 1\nvolume=2\n"); },
         {},
         0},
        {"a folder in its place", [](const std::string& p) { fs::create_directory(p); }, {}, 1},
        {"a FIFO in its place, never waited on",
         [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         {},
         1},
        {"a dangling link",
         [](const std::string& p) { fs::create_symlink("/nonexistent/x", p); },
         {},
         0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const DesktopPlaces places = PlacesIn(dir);
        // Nothing is saved in this test, so the folder for the bad file has to be made here.
        fs::create_directories(places.stateFolder);
        c.make(places.stateFile);
        Reports reports;
        // On a thread with a deadline: a read that waits on a FIFO shows as a
        // timeout instead of a hung suite.
        auto loaded = std::async(std::launch::async,
                                 [&] { return platform::LoadDesktopState(places, reports.Fn()); });
        ASSERT_EQ(loaded.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.why;
        // Taking the result also makes the lines pushed on the other thread visible here, so it
        // has to come before they are read.
        EXPECT_EQ(loaded.get(), c.state) << c.why;
        EXPECT_EQ(reports.lines.size(), c.lines) << c.why;
        for (const std::string& line : reports.lines) {
            // A report has to name the file, so that the listener knows which one is meant, and
            // has to stay on one line.
            EXPECT_NE(line.find(places.stateFile), std::string::npos) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }
    }
}

TEST(StateOnDisk, AFolderThatCannotBeMadeFailsTheSaveAndTouchesNothing) {
    TempDir dir;
    // The state folder is to be "state/tunelark", so a plain file named "state" blocks its parent.
    WriteBytes(dir.File("state"), "a file where the folder should be");
    const DesktopPlaces places = PlacesIn(dir);
    EXPECT_THROW(platform::SaveDesktopState(places, {}), std::runtime_error);
    EXPECT_EQ(ReadBytes(dir.File("state")), "a file where the folder should be");
    Reports reports;
    EXPECT_EQ(platform::LoadDesktopState(places, reports.Fn()), DesktopState{});
    // At start: the defaults, and one line saying why.
    EXPECT_EQ(reports.lines.size(), 1u);
}

TEST(SettingsOnDisk, ReadWithTheirProblemsInOneLine) {
    TempDir dir;
    const DesktopPlaces places = PlacesIn(dir);
    Reports reports;
    // No settings file is the normal case at a first start and is not reported.
    EXPECT_EQ(platform::LoadSettings(places, reports.Fn()), Settings{});
    EXPECT_TRUE(reports.lines.empty());
    fs::create_directories(fs::path(places.settingsFile).parent_path());
    WriteBytes(places.settingsFile,
               "# mine\nnotifications = off\nvolume = 11\nhistory = sometimes\n");
    EXPECT_EQ(platform::LoadSettings(places, reports.Fn()), (Settings{false, true}));
    // Stops the test if there is no line, because the next check reads the first one.
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_EQ(reports.lines[0], "Tunelark: " + places.settingsFile +
                                    ": line 3: unknown key \"volume\"; line 4: \"sometimes\" is "
                                    "not on or off; the defaults hold for these.");
}

TEST(HistoryOnDisk, LinesAppendedInOrderToAPrivateFile) {
    TempDir dir;
    const DesktopPlaces places = PlacesIn(dir);
    platform::AppendHistory(places, "t1\tRadio\tOne\n");
    platform::AppendHistory(places, "t2\tRadio\tTwo\n");
    EXPECT_EQ(ReadBytes(places.historyFile), "t1\tRadio\tOne\nt2\tRadio\tTwo\n");
    // The history is readable and writable by its owner only, since it tells what was listened to.
    EXPECT_EQ(ModeOf(places.historyFile), fs::perms::owner_read | fs::perms::owner_write);
    // A crash in the middle of an append left half a line: the next one
    // starts a line of its own.
    WriteBytes(places.historyFile, "t1\tRadio\tOne\nt2\tRa");
    // The broken "t2\tRa" stays as it is, and a newline goes in before the new line, so that only
    // the broken entry is lost.
    platform::AppendHistory(places, "t3\tRadio\tThree\n");
    EXPECT_EQ(ReadBytes(places.historyFile), "t1\tRadio\tOne\nt2\tRa\nt3\tRadio\tThree\n");
}

TEST(HistoryOnDisk, KeptWithinItsBoundByItsNewestLines) {
    TempDir dir;
    const DesktopPlaces places = PlacesIn(dir);
    fs::create_directories(places.stateFolder);
    // A file already past its bound (written by another version, or grown
    // by hand): only its tail is read, and the newest lines stay.
    std::string big;
    int n = 0;
    // More than three times the bound, so the file cannot pass for one that has only just outgrown
    // it.
    while (big.size() <= 3 * MaxHistorySize) {
        big += HistoryLine("t", "Radio", "Song " + std::to_string(n++));
    }
    WriteBytes(places.historyFile, big);
    const std::string line = HistoryLine("t", "Radio", "Newest");
    platform::AppendHistory(places, line);
    const std::string after = ReadBytes(places.historyFile);
    // One append brings the file below the size after a trim, which includes the line just added.
    EXPECT_LE(after.size(), HistorySizeAfterTrim);
    // The lower limit catches a trim that throws away far more than it has to.
    EXPECT_GT(after.size(), HistorySizeAfterTrim / 2);
    EXPECT_EQ(after.substr(after.size() - line.size()), line);
    // `n` was counted up after the last line was made, so that line has n - 1. Finding it shows
    // that the old lines nearest the end were kept.
    const std::string lastOld = HistoryLine("t", "Radio", "Song " + std::to_string(n - 1));
    EXPECT_NE(after.find(lastOld), std::string::npos);
    EXPECT_EQ(after.substr(0, 2), "t\t"); // starts with a whole line
    // Appends go on after the trim until the bound is near again.
    platform::AppendHistory(places, line);
    // The first trim left room, so this append only adds its line. Trimming to the bound itself
    // would mean rewriting the file again and again.
    EXPECT_EQ(ReadBytes(places.historyFile), after + line);
}

TEST(DesktopFilesWriter, WritesTheNewestStateAndEveryLineOffTheCallersThread) {
    TempDir dir;
    const DesktopPlaces places = PlacesIn(dir);
    Reports reports;
    std::string expected;
    {
        DesktopFilesWriter writer(places, reports.Fn());
        // 21 rounds with volumes from 0 to 1.0 in steps of 0.05, without waiting. States may
        // replace one another while they wait, as only the last one counts, but every history line
        // has to arrive, and in order.
        for (int i = 0; i <= 20; ++i) {
            // Divided by 20.0 because an integer division would give 0 for all rounds but the
            // last.
            writer.Save({i / 20.0, LastStation{"Radio", "http://r.example/"}});
            writer.Append("t\tRadio\tSong " + std::to_string(i) + "\n");
        }
        // Without the flush, the files could be read before the writer has reached the last round.
        writer.Flush();
        EXPECT_EQ(platform::LoadDesktopState(places, reports.Fn()),
                  (DesktopState{1.0, LastStation{"Radio", "http://r.example/"}}));
        for (int i = 0; i <= 20; ++i) {
            expected += "t\tRadio\tSong " + std::to_string(i) + "\n";
        }
        EXPECT_EQ(ReadBytes(places.historyFile), expected);
        // What waits when the writer ends is written.
        writer.Save({0.25, std::nullopt});
        // Not flushed on purpose: the closing brace destroys the writer, which has to write both
        // pending items before it ends.
        writer.Append("t\tRadio\tLast\n");
    }
    EXPECT_EQ(platform::LoadDesktopState(places, reports.Fn()), (DesktopState{0.25, {}}));
    EXPECT_EQ(ReadBytes(places.historyFile), expected + "t\tRadio\tLast\n");
    EXPECT_TRUE(reports.lines.empty());
}

TEST(DesktopFilesWriter, AFailureIsToldOnceAndTheProgramGoesOn) {
    TempDir dir;
    WriteBytes(dir.File("state"), "a file where the folder should be");
    Reports reports;
    DesktopFilesWriter writer(PlacesIn(dir), reports.Fn());
    // Five rounds, each with a state and a line that cannot be written. The flush makes every
    // round try by itself instead of being merged with the next, and still only one report may
    // come.
    for (int i = 0; i < 5; ++i) {
        writer.Save({0.5, std::nullopt});
        writer.Append("t\tRadio\tSong\n");
        writer.Flush();
    }
    ASSERT_EQ(reports.lines.size(), 1u);
    // Only the start is compared, up to the folder that could not be made; the system's reason is
    // looked for separately below.
    EXPECT_EQ(reports.lines[0].rfind("Tunelark: Cannot create file \"" + dir.File("state"), 0), 0u)
        << reports.lines[0];
    EXPECT_NE(reports.lines[0].find("Not a directory"), std::string::npos) << reports.lines[0];
}

TEST(DesktopFilesWriter, AFolderThatCannotBeMadeCostsOneLineARun) {
    TempDir dir;
    WriteBytes(dir.File("state"), "a file where the folder should be");
    const DesktopPlaces places = PlacesIn(dir);
    Reports reports;
    // The load and the writer are given the same wrapped function, so the one line it lets through
    // is shared between them. A wrapper for each would let two lines out.
    const platform::ReportFn report = platform::FirstLineOnly(reports.Fn());
    EXPECT_EQ(platform::LoadDesktopState(places, report), DesktopState{});
    {
        DesktopFilesWriter writer(places, report);
        writer.Save({0.5, std::nullopt});
        writer.Append("t\tRadio\tSong\n");
    }
    // Read after the writer has ended, when its failed writes are over as well. The line that came
    // through is the one from loading, which happened first.
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_NE(reports.lines[0].find("starting with the defaults"), std::string::npos);
}

} // namespace
} // namespace tunelark::test
