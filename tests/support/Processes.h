#pragma once

// Programs a test starts beside itself, without Qt: started with the
// standard streams it chooses, and stopped again by their owner.

#include <string>
#include <vector>

#include <sys/types.h>

namespace tunelark::test {

// The descriptors a started program gets; -1 leaves the default.
struct SpawnFds {
    int in = -1;   // its standard input; inherited by default
    int out = -1;  // its standard output; nowhere by default
    int keep = -1; // stays open in it as itself
};

// Starts argv (looked up on PATH when argv[0] has no slash); its standard
// error goes nowhere. Gives its process id, -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& argv, SpawnFds fds = {});

// A child process, stopped (TERM, then KILL after a bounded wait) when the
// object goes.
class Child {
  public:
    Child() = default;
    // Starts argv; fdToKeep, when not -1, stays open in the child.
    Child(const std::vector<std::string>& argv, int fdToKeep = -1);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    bool Running();
    void Stop();
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

} // namespace tunelark::test
