// A station list its owner cannot read, in the per-user folder or in a
// program folder the user may write: the start shows the shipped list (or,
// beside the program, its message), one update repairs the file, and the
// next start reads it. Run by an ordinary user, since root reads every file:
// as root the helper runs as nobody.
#include "ListFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tunelark::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

struct HelperRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the store helper with only `env` as its environment; as root, as
// nobody.
HelperRun RunHelper(const TempDir& dir, std::vector<std::string> args,
                    std::vector<std::string> env) {
    if (::geteuid() == 0) {
        args.insert(args.begin(), {"--as", std::to_string(Nobody) + ":" + std::to_string(NoGroup)});
    }
    args.insert(args.begin(), TUNELARK_STORE_HELPER);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const std::string out = dir.File("helper.out");
    const std::string err = dir.File("helper.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    HelperRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadBytes(out);
    run.err = ReadBytes(err);
    return run;
}

// Hands a tree to the user the helper runs as (nobody, when we are root).
void GiveToUser(const fs::path& root) {
    if (::geteuid() != 0) {
        return;
    }
    ASSERT_EQ(::lchown(root.c_str(), Nobody, NoGroup), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), Nobody, NoGroup), 0);
    }
}

struct RepairCase {
    const char* name;
    bool perUser; // the list in the per-user folder, beside a read-only program
};

void PrintTo(const RepairCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableList : public testing::TestWithParam<RepairCase> {};

TEST_P(UnreadableList, OneUpdateRepairsItForTheNextStart) {
    const RepairCase& c = GetParam();
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const std::string program = dir.File("program");
    const std::string home = dir.File("home");
    const std::string shipped = program + "/Tunelark.dll";
    const std::string perUser = home + "/.local/share/tunelark/Tunelark.dll";
    const std::string list = c.perUser ? perUser : shipped;
    const std::string newList = dir.File("new.list");
    fs::create_directories(program);
    fs::create_directories(fs::path(perUser).parent_path());
    WriteBytes(newList, NewList);
    fs::permissions(newList, fs::perms::owner_read | fs::perms::others_read);
    if (c.perUser) {
        WriteBytes(shipped, Whole(PlainList("shipped", {"Shipped One"})));
    }
    WriteBytes(list, OldList);
    fs::permissions(list, fs::perms::none);
    GiveToUser(home);
    if (!c.perUser) {
        GiveToUser(program);
    } else if (::geteuid() != 0) {
        fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::vector<std::string> env{"HOME=" + home, "PATH=/usr/bin:/bin"};

    const HelperRun first = RunHelper(dir, {"start", program}, env);
    if (c.perUser) {
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(first.out, shipped + "\nshipped\n");
        EXPECT_NE(
            first.err.find("cannot use the station list \"" + perUser + "\" (Permission denied)"),
            std::string::npos)
            << first.err;
    } else {
        // Beside the program nothing changes: the start has no list.
        EXPECT_EQ(first.status, 3);
        EXPECT_EQ(first.err, std::string(StationListMissingMessage));
    }

    const HelperRun update = RunHelper(dir, {"update", program, newList}, env);
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(fs::status(list).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadBytes(list), NewList);

    const HelperRun next = RunHelper(dir, {"start", program}, env);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, list + "\nv2\n");
    EXPECT_EQ(next.err, "");

    fs::permissions(program, fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(Places, UnreadableList,
                         testing::Values(RepairCase{"per_user_list", true},
                                         RepairCase{"list_in_writable_program_folder", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tunelark::test
