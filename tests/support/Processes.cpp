/*
 * Starts helper programs with posix_spawnp and follows a started one by its process id until it is
 * reaped. A Child owns one process: pid_ is positive while that process is unreaped and -1
 * otherwise, and a move hands the id over so that a single object signals and reaps it.
 */
#include "Processes.h"

#include <csignal>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tunelark::test {

pid_t Spawn(const std::vector<std::string>& argv, SpawnFds fds) {
    std::vector<char*> args;
    // The pointers lead into argv's own strings, so argv must hold at least the program name:
    // args[0] is what gets looked up.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fds.in >= 0)
        posix_spawn_file_actions_adddup2(&actions, fds.in, 0);
    // Quiet helpers: their chatter is not the test's output.
    if (fds.out >= 0)
        posix_spawn_file_actions_adddup2(&actions, fds.out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (fds.keep >= 0) {
        // Clear close-on-exec in the child by duplicating onto itself.
        posix_spawn_file_actions_adddup2(&actions, fds.keep, fds.keep);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Child::Child(const std::vector<std::string>& argv, int fdToKeep)
    : pid_(Spawn(argv, {.keep = fdToKeep})) {}

Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // Assigning over a running child blocks until that child has ended.
        Stop();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

bool Child::Running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A reaped id may be given to another process, so it is forgotten at once and never
        // signalled again.
        pid_ = -1;
        return false;
    }
    return true;
}

void Child::Stop() {
    // kill() takes 0 and -1 as whole groups of processes, so those values must not get past here.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) { // up to 2 s
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

} // namespace tunelark::test
