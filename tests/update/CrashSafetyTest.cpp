// The station list file under a storing process that is killed at random
// moments, or that runs out of file space: it always holds the old list or
// the new one, never a mix. And the program, ended by "x" while an update
// runs, leaves it as it was.
#include "ListFixtures.h"
#include "ScriptedServer.h"

#include "platform/AtomicFileStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

extern char** environ;

namespace tunelark::test {
namespace {

// Two large lists of the same length, so that a torn file cannot pass for
// either by its size.
std::string BigList(std::string_view version) {
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        names.push_back("Station " + std::string(version) + " " + std::to_string(i));
    }
    return Whole(PlainList(version, names));
}

// Starts a helper; its stdout goes to `out` when given, else nowhere; its
// stdin comes from `in` when given.
pid_t Spawn(const std::vector<std::string>& args, int out = -1, int in = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

struct KillRun {
    int old = 0;
    int fresh = 0;
    int torn = 0;
};

// Starts the helper in `mode` over and over, kills it after a random moment
// and sorts what the file holds afterwards.
KillRun KillRepeatedly(const std::string& mode, int rounds, bool stopAtFirstTear) {
    TempDir dir;
    const std::string path = dir.File(StationListFileName);
    const std::string a = dir.File("a.list");
    const std::string b = dir.File("b.list");
    static const std::string listA = BigList("A");
    static const std::string listB = BigList("B");
    WriteBytes(a, listA);
    WriteBytes(b, listB);
    WriteBytes(path, listA);

    std::mt19937 random(12345);
    // Kill moments spread over about three stores, however fast the disk
    // syncs here, so that both lists get stored between the kills.
    const auto start = std::chrono::steady_clock::now();
    platform::AtomicFileStore().Replace(path, listA);
    const auto storeUs = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    long maxDelayUs = 3 * storeUs + 1000;
    KillRun run;
    // On a loaded machine a store takes longer than the one measured: the
    // kill moments spread further until both lists have been seen (or
    // shorter, while only the new one is), within a bounded number of rounds.
    for (int i = 0;
         i < rounds || (!stopAtFirstTear && (run.old == 0 || run.fresh == 0) && i < 10 * rounds);
         ++i) {
        if (i > 0 && i % 20 == 0 && !stopAtFirstTear) {
            if (run.fresh == 0) {
                maxDelayUs *= 2;
            } else if (run.old == 0) {
                maxDelayUs = std::max(1000L, maxDelayUs / 2);
            }
        }
        std::uniform_int_distribution<long> delayUs(0, maxDelayUs);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            break;
        }
        const pid_t pid = Spawn({TUNELARK_STORE_HELPER, mode, path, a, b}, ready[1]);
        ::close(ready[1]);
        if (pid < 0) {
            ::close(ready[0]);
            ADD_FAILURE() << "cannot start the helper";
            break;
        }
        // Returns at the helper's "r", or at its end if it dies first.
        char signal = 0;
        (void)::read(ready[0], &signal, 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string now = ReadBytes(path);
        if (now == listA) {
            ++run.old;
        } else if (now == listB) {
            ++run.fresh;
        } else {
            ++run.torn;
            if (stopAtFirstTear) {
                break;
            }
        }
    }
    return run;
}

TEST(CrashSafety, KilledWhileStoringLeavesTheOldOrTheNewList) {
    const KillRun run = KillRepeatedly("loop", 60, false);
    EXPECT_EQ(run.torn, 0) << run.old << " old, " << run.fresh << " new";
    // Both lists were seen, so the kills landed while stores were running.
    EXPECT_GT(run.old, 0);
    EXPECT_GT(run.fresh, 0);
}

// The harness above can see a tear: a plain overwrite, killed the same way,
// soon leaves a mix.
TEST(CrashSafety, HarnessCatchesAPlainOverwrite) {
    const KillRun run = KillRepeatedly("naive-loop", 60, true);
    EXPECT_GT(run.torn, 0);
}

TEST(CrashSafety, FileSpaceRunningOutKeepsTheOldList) {
    TempDir dir;
    const std::string path = dir.File(StationListFileName);
    const std::string source = dir.File("new.list");
    WriteBytes(path, OldList);
    const std::string big = BigList("B");
    WriteBytes(source, big);

    const pid_t pid =
        Spawn({TUNELARK_STORE_HELPER, "limit", std::to_string(big.size() / 2), path, source});
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(ReadBytes(path), OldList);
    // The half-written temporary file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

// Waits for a child to end, up to `patience`; kills it after that.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

// "x" during an update that the server holds: the program ends, with no
// worker left behind to keep it, and the list file stays as it was.
TEST(ProgramEnd, XEndsTheProgramDuringAStalledUpdate) {
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc", false, true}});
    TempDir dir;
    const std::string path = dir.File(StationListFileName);
    WriteBytes(path, OldList);
    int toHelper[2];
    int fromHelper[2];
    ASSERT_EQ(::pipe2(toHelper, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromHelper, O_CLOEXEC), 0);
    const pid_t pid =
        Spawn({TUNELARK_EXIT_HELPER, server.ListUrl(), path}, fromHelper[1], toHelper[0]);
    ::close(toHelper[0]);
    ::close(fromHelper[1]);
    ASSERT_GT(pid, 0);

    char said = 0;
    pollfd ready{fromHelper[0], POLLIN, 0};
    const bool clicked = ::poll(&ready, 1, 15000) == 1 && ::read(fromHelper[0], &said, 1) == 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clicked && server.Requests().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool requested = !server.Requests().empty();
    // Still running: the update holds nothing up by itself.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    EXPECT_EQ(::write(toHelper[1], "x\n", 2), 2);
    const std::optional<int> status = WaitForExit(pid, std::chrono::seconds(5));
    ::close(toHelper[1]);
    ::close(fromHelper[0]);

    EXPECT_TRUE(clicked && said == 'u');
    EXPECT_TRUE(requested);
    ASSERT_TRUE(status.has_value()) << "still running after \"x\"";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(ReadBytes(path), OldList);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

} // namespace
} // namespace tunelark::test
