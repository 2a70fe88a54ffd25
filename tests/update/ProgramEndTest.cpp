// "x" while an update runs, through the program's own entry (the exit
// helper): the program ends and leaves the list file as it was.
#include "ListFixtures.h"
#include "Processes.h"
#include "ScriptedServer.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;

// Waits for a child to end, up to `patience`; kills it after that.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds patience) {
    int status = 0;
    if (WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, patience))
        return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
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
    const pid_t pid = Spawn({TUNELARK_EXIT_HELPER, server.ListUrl(), path},
                            {.in = toHelper[0], .out = fromHelper[1]});
    ::close(toHelper[0]);
    ::close(fromHelper[1]);
    ASSERT_GT(pid, 0);

    char said = 0;
    pollfd ready{fromHelper[0], POLLIN, 0};
    const bool clicked = ::poll(&ready, 1, 15000) == 1 && ::read(fromHelper[0], &said, 1) == 1;
    const bool requested = clicked && WaitFor([&] { return !server.Requests().empty(); }, 10s);
    // Still running: the update holds nothing up by itself.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    EXPECT_EQ(::write(toHelper[1], "x\n", 2), 2);
    const std::optional<int> status = WaitForExit(pid, 5s);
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
