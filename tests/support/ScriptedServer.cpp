/*
 * Plays a fixed script of replies over loopback TCP. One thread accepts connections and gives each
 * its own worker thread; the workers take the next reply from a shared position, so the script
 * follows the order of requests across all connections. mutex_ guards the script position, the
 * records and the stop and release flags, and changed_ wakes the workers that wait on those flags.
 * The file also provides a port whose connection attempts hang, and a port without a listener.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tunelark::test {
namespace {

int LoopbackListener(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below tells which it was.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

ScriptedServer::ScriptedServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
    listener_ = LoopbackListener(16, port_);
    // Started last, once listener_ and port_ are set, because the thread uses the listener at
    // once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    {
        // Shutting the sockets down ends any blocked recv() or send() in the workers. They are not
        // closed yet: a worker may still use the descriptor, whose number could be handed out
        // again.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const int fd : clientFds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    changed_.notify_all();
    // Wakes the blocked accept().
    ::shutdown(listener_, SHUT_RDWR);
    // Joined before the workers, since this thread is the one that adds to workers_ and
    // clientFds_. After it both lists are final and can be walked without the lock.
    acceptor_.join();
    for (auto& worker : workers_) {
        worker.join();
    }
    for (const int fd : clientFds_) {
        ::close(fd);
    }
    ::close(listener_);
}

std::string ScriptedServer::Host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string ScriptedServer::ListUrl() const {
    return "http://" + Host() + "/progs/Tunelark.txt";
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedServer::Connections() const {
    const std::lock_guard lock(mutex_);
    return connections_;
}

void ScriptedServer::Release() {
    {
        const std::lock_guard lock(mutex_);
        // Stays set: later replies with waitRelease are then sent without waiting.
        released_ = true;
    }
    changed_.notify_all();
}

void ScriptedServer::AcceptLoop() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const std::lock_guard lock(mutex_);
        // A connection accepted after stopping_ was set missed the destructor's round of
        // shutdowns, so it is closed here and gets no worker.
        if (fd < 0 || stopping_) {
            if (fd >= 0) {
                ::close(fd);
            }
            // An interrupted call or a connection aborted before it was accepted is no reason to
            // end; other errors are.
            if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) {
                return;
            }
            continue;
        }
        const int connection = connections_++;
        clientFds_.push_back(fd);
        workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
}

// Runs on the connection's own thread. False when the client went away or
// the server stops.
bool ScriptedServer::SendSlowly(int fd, const Reply& reply) {
    // Ten bytes with a piece of 4 go out as 4, 4 and 2. `piece` must be at least 1, or the loop
    // would not advance.
    for (std::size_t at = 0; at < reply.slowly.size(); at += reply.piece) {
        {
            std::unique_lock lock(mutex_);
            // The wait doubles as the pause: it gives false when the time is up and true as soon
            // as the server stops.
            if (changed_.wait_for(lock, reply.every, [this] { return stopping_; })) {
                return false;
            }
        }
        if (!SendAll(fd, reply.slowly.substr(at, reply.piece))) {
            return false;
        }
    }
    return true;
}

// Runs on the connection's own thread.
void ScriptedServer::Serve(int fd, int connection) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return; // the client closed, or the server stops; fd closed below
            }
            // One recv() may bring part of a request or several at once. What follows the blank
            // line stays in `pending` as the start of the next request.
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        Reply reply;
        {
            std::unique_lock lock(mutex_);
            // Recorded before the reply is chosen, so requests beyond the script and those still
            // held back show up in Requests() too.
            requests_.push_back({connection, pending.substr(0, end + 4)});
            pending.erase(0, end + 4);
            if (nextReply_ >= replies_.size()) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            // Copied, so that the sending below needs no lock and a slow reply does not hold up
            // other connections.
            reply = replies_[nextReply_++];
            if (reply.waitRelease) {
                changed_.wait(lock, [this] { return released_ || stopping_; });
            }
        }
        if (!SendAll(fd, reply.bytes) || !SendSlowly(fd, reply)) {
            return;
        }
        if (reply.stall) {
            // Holds the connection open without sending until the destructor sets stopping_.
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_; });
            return;
        }
        if (reply.close) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

UnansweredPort::UnansweredPort() {
    listener_ = LoopbackListener(0, port_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    // Connect until one attempt no longer completes: the accept queue is
    // full and later handshakes are left unanswered.
    for (int i = 0; i < 16 && !hangs_; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The socket is non-blocking, so an attempt still under way reports EINPROGRESS and is
        // judged by the poll below.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fillers_.push_back(fd);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        // An attempt that is still incomplete after 300 ms shows that the queue is full.
        if (errno == EINPROGRESS && ::poll(&p, 1, 300) == 0) {
            hangs_ = true;
            ::close(fd);
        } else {
            // Kept open so that it goes on occupying its place in the queue until the destructor.
            fillers_.push_back(fd);
        }
    }
}

UnansweredPort::~UnansweredPort() {
    for (const int fd : fillers_) {
        ::close(fd);
    }
    ::close(listener_);
}

std::uint16_t FreePort() {
    std::uint16_t port = 0;
    const int fd = LoopbackListener(1, port);
    ::close(fd);
    return port;
}

} // namespace tunelark::test
