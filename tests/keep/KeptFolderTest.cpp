// The kept-songs folder on a real file system: whatever a title holds, the
// file lands inside the folder under a safe name and replaces nothing; a
// folder that is missing, read-only, a symbolic link or full gives one clear
// problem; a crash while writing leaves no file under a final name.

#include "platform/keep/KeptFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tunelark::KeepProblem;
using tunelark::platform::KeptFolder;
using tunelark::platform::KeptFolderError;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tunelark-kept-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

KeptFolder::Writer Writes(std::string content) {
    return [content = std::move(content)](int fd) {
        for (std::size_t done = 0; done < content.size();) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0) {
                return tunelark::platform::ErrorOf(errno);
            }
            done += static_cast<std::size_t>(n);
        }
        return KeptFolderError{};
    };
}

std::string Read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Root is not bound by permissions: the checks that need them give it up.
bool Root() {
    return ::geteuid() == 0;
}

// Each hostile title, in both ways of naming a file: one file inside the
// folder, a plain visible name within the file system's limit, its content
// whole, and nothing beside the folder.
TEST(KeptFolderNames, HostileTitlesLandInsideTheFolder) {
    const std::vector<std::string> titles = {
        "../../x",
        "/etc/passwd",
        Repeat("\xE6\xBC\xA2", 300), // 300 CJK characters, 900 bytes
        std::string("Artist\0 - Song", 14),
        "Line\nbreak - Song",
        ".hidden",
        "-rf",
        "",
        "artist - song", // differs only in case from a file already there
    };
    for (const bool unnamed : {true, false}) {
        TempDir home;
        const fs::path folder = home.Path() / "Tunelark";
        KeptFolderError error;
        auto kept = KeptFolder::Open(home.Path().string(), {unnamed}, error);
        ASSERT_TRUE(kept) << error.detail;
        const std::string existing = "Artist - Song (Lab FM).mp3";
        std::ofstream(folder / existing) << "mine";
        for (const std::string& title : titles) {
            SCOPED_TRACE(title + (unnamed ? " (unnamed)" : " (renamed)"));
            const std::set<std::string> before = Names(folder);
            const auto name = kept->Publish(title, "Lab FM", "mp3", Writes("song"), error);
            ASSERT_TRUE(name) << error.detail;
            EXPECT_EQ(before.count(*name), 0u);
            EXPECT_EQ(name->find('/'), std::string::npos);
            EXPECT_EQ(name->find('\0'), std::string::npos);
            EXPECT_EQ(name->find('\n'), std::string::npos);
            EXPECT_NE(name->front(), '.');
            EXPECT_NE(name->front(), '-');
            EXPECT_LE(name->size(), 255u);
            EXPECT_EQ(Read(folder / *name), "song");
            EXPECT_EQ(Names(folder).size(), before.size() + 1);
        }
        EXPECT_EQ(Read(folder / existing), "mine");
        EXPECT_EQ(Names(home.Path()), std::set<std::string>{"Tunelark"});
    }
}

// Keeping the same song again adds " (2)", never replacing the first.
TEST(KeptFolderNames, ASecondKeepOfOneSongGetsANumber) {
    TempDir home;
    KeptFolderError error;
    auto kept = KeptFolder::Open(home.Path().string(), error);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Publish("A - B", "Lab FM", "ogg", Writes("1"), error), "A - B (Lab FM).ogg");
    EXPECT_EQ(kept->Publish("A - B", "Lab FM", "ogg", Writes("2"), error),
              "A - B (Lab FM) (2).ogg");
    EXPECT_EQ(Read(home.Path() / "Tunelark" / "A - B (Lab FM).ogg"), "1");
}

// Runs `child` in a process of its own and gives its exit status.
template <typename Child> int InChild(Child child) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(child());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The folder's troubles, one problem each; nothing written anywhere else.
TEST(KeptFolderTrouble, MissingReadOnlyAndLinkedFolders) {
    {
        // Missing: made, with the music folder above it.
        TempDir home;
        KeptFolderError error;
        EXPECT_TRUE(KeptFolder::Open((home.Path() / "Music").string(), error)) << error.detail;
        EXPECT_TRUE(fs::is_directory(home.Path() / "Music" / "Tunelark"));
    }
    {
        // A symbolic link to elsewhere: refused, and elsewhere stays empty.
        TempDir home;
        fs::create_directory(home.Path() / "elsewhere");
        fs::create_directory_symlink(home.Path() / "elsewhere", home.Path() / "Tunelark");
        KeptFolderError error;
        EXPECT_FALSE(KeptFolder::Open(home.Path().string(), error));
        EXPECT_EQ(error.problem, KeepProblem::FolderIsLink);
        EXPECT_TRUE(fs::is_empty(home.Path() / "elsewhere"));
    }
    // Permissions, checked as a user they bind (root gives up its rights in
    // the child): 0 when every step answered as it should.
    TempDir home;
    fs::permissions(home.Path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(home.Path() / "shut");
    fs::permissions(home.Path() / "shut", fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* music : {"open", "open-renamed"}) {
        fs::create_directories(home.Path() / music / "Tunelark");
        fs::permissions(home.Path() / music / "Tunelark",
                        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                            fs::perms::others_exec);
    }
    const int status = InChild([&] {
        if (Root() && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return 10;
        }
        // Missing and cannot be made: a read-only music folder.
        KeptFolderError error;
        if (KeptFolder::Open((home.Path() / "shut").string(), error) ||
            error.problem != KeepProblem::FolderUnmade) {
            return 11;
        }
        // Read-only: opened, but nothing can be written, either way.
        for (const bool unnamed : {true, false}) {
            auto kept = KeptFolder::Open(
                (home.Path() / (unnamed ? "open" : "open-renamed")).string(), {unnamed}, error);
            if (!kept) {
                return 12;
            }
            if (kept->Publish("A - B", "", "mp3", Writes("x"), error) ||
                error.problem != KeepProblem::ReadOnly) {
                return 13;
            }
            if (kept->CreateStaging("mp3", error) || error.problem != KeepProblem::ReadOnly) {
                return 14;
            }
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_empty(home.Path() / "open" / "Tunelark"));
}

// A full disk, as a file-size limit makes it (no tmpfs can be mounted
// without root): the write fails, the problem is "full", and no file is
// left under any name but the one already there.
TEST(KeptFolderTrouble, AFullDiskLeavesNoFile) {
    for (const bool unnamed : {true, false}) {
        TempDir home;
        KeptFolderError error;
        auto kept = KeptFolder::Open(home.Path().string(), {unnamed}, error);
        ASSERT_TRUE(kept);
        const int status = InChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            KeptFolderError childError;
            const auto name =
                kept->Publish("A - B", "", "mp3", Writes(std::string(1 << 20, 'x')), childError);
            return name ? 1 : childError.problem == KeepProblem::DiskFull ? 0 : 2;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << unnamed;
        EXPECT_TRUE(fs::is_empty(home.Path() / "Tunelark")) << unnamed;
    }
}

// Killed while writing: no file under a final name; what a renamed write
// leaves is a hidden staging file, which the next run removes.
TEST(KeptFolderTrouble, SigkillWhileWritingLeavesNoFinalName) {
    for (const bool unnamed : {true, false}) {
        TempDir home;
        KeptFolderError error;
        auto kept = KeptFolder::Open(home.Path().string(), {unnamed}, error);
        ASSERT_TRUE(kept);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            KeptFolderError childError;
            kept->Publish(
                "A - B", "", "mp3",
                [&](int fd) {
                    const std::string half(4096, 'x');
                    [[maybe_unused]] const auto w = ::write(fd, half.data(), half.size());
                    [[maybe_unused]] const auto r = ::write(ready[1], "w", 1);
                    for (;;) {
                        ::pause();
                    }
                    return KeptFolderError{};
                },
                childError);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (const std::string& name : Names(home.Path() / "Tunelark")) {
            EXPECT_EQ(name.rfind(KeptFolder::StagingPrefix, 0), 0u) << name;
        }
        EXPECT_GE(kept->RemoveStale(std::chrono::system_clock::now() + std::chrono::hours(1)), 0);
        EXPECT_TRUE(fs::is_empty(home.Path() / "Tunelark")) << unnamed;
    }
}

} // namespace
