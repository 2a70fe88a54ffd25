#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tunelark::test {

// One scripted answer: the raw bytes to send for the next request, and what
// to do with the connection afterwards.
struct Reply {
    std::string bytes;
    bool close = false;       // close the connection after sending
    bool stall = false;       // then send nothing more, keep the connection open
    bool waitRelease = false; // hold the answer until Release() is called
    // Sent after `bytes`, `piece` bytes at a time with a pause of `every`
    // before each piece: a slow or trickling server.
    std::string slowly{};
    std::size_t piece = 1;
    std::chrono::milliseconds every{0};
};

struct RecordedRequest {
    int connection = -1; // 0 for the first accepted connection, and so on
    std::string bytes;   // everything up to and including the blank line
};

// A loopback HTTP server that answers the n-th request with the n-th reply,
// byte for byte, whatever the request says, and records every request
// exactly as it arrived. Requests beyond the script get the connection
// closed. Every wait inside is bounded by the server's lifetime.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::vector<Reply> replies);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:<port>", what the program takes as its site host.
    std::string Host() const;
    std::string ListUrl() const;

    std::vector<RecordedRequest> Requests() const;
    int Connections() const;
    void Release();

  private:
    void AcceptLoop();
    void Serve(int fd, int connection);
    bool SendSlowly(int fd, const Reply& reply);

    std::vector<Reply> replies_;
    int listener_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool released_ = false;
    std::size_t nextReply_ = 0;
    int connections_ = 0;
    std::vector<int> clientFds_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A loopback port whose accept queue is full, so that a new connection
// attempt hangs in the handshake: the way to test connect time-outs.
class UnansweredPort {
  public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::uint16_t Port() const { return port_; }
    // False when the kernel answered a probe anyway (then the test skips).
    bool Hangs() const { return hangs_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
    bool hangs_ = false;
};

// A port on 127.0.0.1 that nobody listens on (bound once, then released).
std::uint16_t FreePort();

} // namespace tunelark::test
