// Small POSIX helpers shared by slhost, the sandbox, the stock-daemon
// stand-in and their tests: an owning file descriptor, pipes made of two,
// directories made with their parents, and a wait status as an exit code.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace slsys {

// A file descriptor with one owner; closed when the owner goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Why a helper has no value for its caller: what failed, with the file or
// address it concerns.
struct Failure {
    std::string why;
};
struct Done {};

// A value or the failure in its place: the one result type of the harness
// and the web helpers.
template <typename T = Done>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
    Result(Failure failure) : why_(std::move(failure.why)) {}  // NOLINT: so is a failure
    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T &operator*() { return *value_; }
    const T &operator*() const { return *value_; }
    // Empty for a value.
    const std::string &error() const { return why_; }

private:
    std::optional<T> value_;
    std::string why_;
};

struct Pipe {
    Fd read;
    Fd write;
};

// pipe2 with these flags; false (errno set) when it cannot be made.
inline bool makePipe(Pipe *p, int flags = O_CLOEXEC) {
    int fds[2];
    if (pipe2(fds, flags) != 0) return false;
    p->read.reset(fds[0]);
    p->write.reset(fds[1]);
    return true;
}

// The exit code a shell would give for a wait status: the code, or 128 plus
// the signal that ended the process.
inline int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Makes path and the directories above it (mode for the new ones); the
// failure names the one that could not be made.
inline Result<> makeDirs(const std::string &path, mode_t mode) {
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string at = path.substr(0, pos);
        if (!at.empty() && mkdir(at.c_str(), mode) != 0 && errno != EEXIST) {
            return Failure{"mkdir " + at + ": " + strerror(errno)};
        }
        if (pos == std::string::npos) return Done{};
    }
}

// The bytes of a file as far as they can be read; "" when it cannot be
// opened. A read error ends the text rather than throwing: /proc files of a
// process that exits while they are read fail with ESRCH.
inline std::string readWhole(const std::string &path) {
    std::string out;
    const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return out;
    char buf[4096];
    for (;;) {
        const ssize_t got = read(fd.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return out;
        out.append(buf, static_cast<size_t>(got));
    }
}

}  // namespace slsys
