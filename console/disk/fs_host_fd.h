// A host descriptor that closes itself: the one owner of every descriptor
// the host directory kind holds, so that no path of an error leaks one.
#pragma once

#include <unistd.h>

class host_fd {
public:
    host_fd() = default;
    explicit host_fd(int fd) : fd_(fd) {}
    ~host_fd() { reset(); }
    host_fd(host_fd&& other) noexcept : fd_(other.release()) {}
    host_fd& operator=(host_fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    host_fd(const host_fd&) = delete;
    host_fd& operator=(const host_fd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
