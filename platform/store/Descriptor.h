/*
 * Ties a POSIX file descriptor to a scope, so that early returns and exceptions close it too. A
 * negative value owns nothing, which lets the result of a failed open be wrapped directly and
 * tested afterwards.
 */
#pragma once

#ifndef _WIN32

#include <unistd.h>

namespace tunelark::platform {

// A plain file descriptor, closed at the end.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        // Without this test a self-move would close the descriptor and lose it.
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

} // namespace tunelark::platform

#endif
