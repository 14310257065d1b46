/*
 * Makes one chosen file call fail so that a test can drive the code under test down each error
 * path. The linker's --wrap sends calls to the __wrap_ functions, which count them in a shared
 * plan and either report failure with EIO or hand on to the __real_ function. A test calls arm
 * with the number of the call to fail, runs the code, then calls disarm and reads the plan. Stream
 * and descriptor calls are traced back to a path, so the plan can name the file that was hit. The
 * state is global and unlocked, so the wrapped calls must come from one thread at a time.
 */
#include "fault_injection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>

extern "C" {
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);
size_t __real_fread(void *buf, size_t size, size_t n, FILE *f);
int __real_ferror(FILE *f);
size_t __real_fwrite(const void *buf, size_t size, size_t n, FILE *f);
int __real_fputs(const char *s, FILE *f);
int __real_fputc(int c, FILE *f);
int __real_vfprintf(FILE *f, const char *fmt, va_list args);
int __real_fflush(FILE *f);
int __real_fsync(int fd);
int __real_rename(const char *from, const char *to);
int __real_fclose(FILE *f);
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
FILE *__real_fdopen(int fd, const char *mode);
int __real_fstat(int fd, struct stat *st);
int __real_fstat64(int fd, struct stat *st);
int __real_stat(const char *path, struct stat *st);
int __real_stat64(const char *path, struct stat *st);
// The entry points that the target module reaches instead (see sl_file_status.cpp).
int __real___fxstat64(int version, int fd, struct stat *st);
int __real___xstat64(int version, const char *path, struct stat *st);
int __real_unlink(const char *path);
int __real_fchown(int fd, uid_t uid, gid_t gid);
int __real_fchmod(int fd, mode_t mode);
int __real_setvbuf(FILE *f, char *buf, int mode, size_t size);
int __real_close(int fd);
}

namespace sltest {

namespace {
FaultPlan g_plan;
// Needed because a simulated read never reaches the C library, so the stream's own error flag
// stays clear. An entry lasts until the stream is closed.
std::set<FILE *> g_readFailed;  // streams whose simulated read error ferror reports

std::map<std::pair<FileOp, std::string>, size_t> g_seen;  // operations per kind and file since arm()

// Counts one operation; true when it is the one to fail.
bool failsNow(FileOp op) {
    // An unarmed plan counts nothing, so set-up and checks outside arm and disarm do not shift the
    // numbering.
    if (!g_plan.armed) return false;
    ++g_plan.counted;
    // Equality fails a single call: with failAt 3 and a count starting at zero, calls 1 and 2
    // pass, 3 fails, and 4 onward pass again, which lets the error handling that follows do its
    // own file work.
    if (g_plan.counted != g_plan.failAt) return false;
    g_plan.failed = op;
    errno = EIO;
    return true;
}

// The kernel's link gives the file's current name, so a descriptor used after a rename is counted
// under the new name. If the link cannot be read the result is a label such as "fd 7". readlink
// has no wrapper here, so the lookup is not counted itself.
std::string pathOfFd(int fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    // readlink adds no terminating null, so the length has to come from n.
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "fd " + std::to_string(fd);
}

// The same for an operation on one file, which the plan names when it fails.
bool failsOn(FileOp op, const std::string &file) {
    if (!g_plan.armed) return false;
    const int saved = errno;
    // Counted before the decision, so the failing call is included: if the second fsync of a file
    // is the one to fail, failedNth is 2. The map may allocate, hence errno is kept around it.
    const size_t nth = ++g_seen[{op, file}];
    errno = saved;
    if (!failsNow(op)) return false;
    g_plan.failedOn = file;
    g_plan.failedNth = nth;
    return true;
}
bool failsOnFd(FileOp op, int fd) {
    if (!g_plan.armed) return false;
    const int saved = errno;
    const std::string file = pathOfFd(fd);
    errno = saved;
    return failsOn(op, file);
}
// fflush accepts a null stream, meaning all output streams; there is no descriptor to name, so
// such a call is counted but failedOn and failedNth are left alone.
bool failsOnStream(FileOp op, FILE *f) { return f == nullptr ? failsNow(op) : failsOnFd(op, fileno(f)); }
}  // namespace

FaultPlan &faultPlan() { return g_plan; }

namespace {
std::string g_plantAt;
std::string g_plantTarget;
}  // namespace

void plantLinkAfterUnlink(const std::string &path, const std::string &target) {
    g_plantAt = path;
    g_plantTarget = target;
}

// Works once per plantLinkAfterUnlink, whether or not a plan is armed, and only for the identical
// path string. The caller sees unlink's errno, not symlink's.
void plantAfter(const char *path) {
    if (g_plantAt.empty() || g_plantAt != path) return;
    g_plantAt.clear();
    const int saved = errno;
    // A test without its link would prove nothing, so the run stops here.
    if (symlink(g_plantTarget.c_str(), path) != 0) abort();
    errno = saved;
}

namespace {
// Callers note the step before its outcome is decided, so an fsync or rename that is made to fail
// is listed too.
void noteDurability(std::string what) {
    if (g_plan.armed) g_plan.durability.push_back(std::move(what));
}
}  // namespace

// Drops the results of the previous run, so read them first. A link waiting to be planted is not
// affected.
void arm(size_t failAt) {
    g_plan = FaultPlan{};
    g_seen.clear();
    g_plan.failAt = failAt;
    g_plan.armed = true;
}

// Leaves the counts and the failure record in place for the test to read.
void disarm() { g_plan.armed = false; }

const char *opName(FileOp op) {
    static const char *const names[] = {"open",  "stat",  "unlink", "fchown", "fchmod",
                                        "setvbuf", "read", "write", "flush", "fsync",
                                        "rename", "close", "none"};
    // Checks the number of names only; their order must be kept in step with FileOp by hand. The
    // extra last name, "none", is the one for FileOp::Count.
    static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(FileOp::Count) + 1,
                  "one name per kind");
    return names[static_cast<int>(op)];
}

}  // namespace sltest

using sltest::FileOp;
using sltest::failsNow;
using sltest::failsOn;
using sltest::failsOnFd;
using sltest::failsOnStream;

extern "C" {

FILE *__wrap_fopen(const char *path, const char *mode) {
    return failsOn(FileOp::Open, path) ? nullptr : __real_fopen(path, mode);
}

// 32-bit builds with 64-bit file offsets open files through fopen64.
FILE *__wrap_fopen64(const char *path, const char *mode) {
    return failsOn(FileOp::Open, path) ? nullptr : __real_fopen64(path, mode);
}

size_t __wrap_fread(void *buf, size_t size, size_t n, FILE *f) {
    if (failsOnStream(FileOp::Read, f)) {
        sltest::g_readFailed.insert(f);
        return 0;
    }
    return __real_fread(buf, size, n, f);
}

int __wrap_ferror(FILE *f) { return sltest::g_readFailed.count(f) != 0 ? 1 : __real_ferror(f); }

size_t __wrap_fwrite(const void *buf, size_t size, size_t n, FILE *f) {
    return failsOnStream(FileOp::Write, f) ? 0 : __real_fwrite(buf, size, n, f);
}

int __wrap_fputs(const char *s, FILE *f) {
    return failsOnStream(FileOp::Write, f) ? EOF : __real_fputs(s, f);
}

int __wrap_fputc(int c, FILE *f) { return failsOnStream(FileOp::Write, f) ? EOF : __real_fputc(c, f); }

int __wrap_vfprintf(FILE *f, const char *fmt, va_list args) {
    if (failsOnStream(FileOp::Write, f)) return -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return __real_vfprintf(f, fmt, args);
#pragma GCC diagnostic pop
}

int __wrap_fprintf(FILE *f, const char *fmt, ...) {
    // Decided here and passed to __real_vfprintf, since variable arguments cannot be forwarded to
    // another variadic function. Going past __wrap_vfprintf also keeps one fprintf from being
    // counted twice.
    if (failsOnStream(FileOp::Write, f)) return -1;
    va_list args;
    va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int result = __real_vfprintf(f, fmt, args);
#pragma GCC diagnostic pop
    va_end(args);
    return result;
}

int __wrap_fflush(FILE *f) { return failsOnStream(FileOp::Flush, f) ? EOF : __real_fflush(f); }

int __wrap_fsync(int fd) {
    sltest::noteDurability("fsync " + sltest::pathOfFd(fd));
    return failsOnFd(FileOp::Sync, fd) ? -1 : __real_fsync(fd);
}

int __wrap_rename(const char *from, const char *to) {
    sltest::noteDurability(std::string("rename ") + from + " " + to);
    return failsOn(FileOp::Rename, from) ? -1 : __real_rename(from, to);
}

// Descriptors: the temporary file is made with open, then given a stream;
// the old file and the directory are opened with open as well.
static int openWith(int (*real)(const char *, int, ...), const char *path, int flags, va_list args) {
    // Without O_CREAT the caller may have passed no third argument, and reading one would be
    // undefined.
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    return failsOn(FileOp::Open, path) ? -1 : real(path, flags, mode);
}

int __wrap_open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openWith(__real_open, path, flags, args);
    va_end(args);
    return fd;
}

// 32-bit builds with 64-bit file offsets call the large-file names.
int __wrap_open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openWith(__real_open64, path, flags, args);
    va_end(args);
    return fd;
}

FILE *__wrap_fdopen(int fd, const char *mode) {
    // Counted as an open as well, so a file opened by descriptor and then given a stream offers
    // two open failures. When this one fails the descriptor stays open and is still the caller's
    // to close.
    return failsOnFd(FileOp::Open, fd) ? nullptr : __real_fdopen(fd, mode);
}

int __wrap_fstat(int fd, struct stat *st) { return failsOnFd(FileOp::Stat, fd) ? -1 : __real_fstat(fd, st); }
int __wrap_fstat64(int fd, struct stat *st) {
    return failsOnFd(FileOp::Stat, fd) ? -1 : __real_fstat64(fd, st);
}
int __wrap_stat(const char *path, struct stat *st) {
    return failsOn(FileOp::Stat, path) ? -1 : __real_stat(path, st);
}
int __wrap_stat64(const char *path, struct stat *st) {
    return failsOn(FileOp::Stat, path) ? -1 : __real_stat64(path, st);
}
// Older glibc headers turn stat calls into these functions with a structure version in front; they
// count as the same kind as the plain names.
int __wrap___fxstat64(int version, int fd, struct stat *st) {
    return failsOnFd(FileOp::Stat, fd) ? -1 : __real___fxstat64(version, fd, st);
}
int __wrap___xstat64(int version, const char *path, struct stat *st) {
    return failsOn(FileOp::Stat, path) ? -1 : __real___xstat64(version, path, st);
}

int __wrap_unlink(const char *path) {
    // A simulated failure leaves the file in place and the planted link still pending.
    if (failsOn(FileOp::Unlink, path)) return -1;
    const int result = __real_unlink(path);
    sltest::plantAfter(path);
    return result;
}

int __wrap_fchown(int fd, uid_t uid, gid_t gid) {
    return failsOnFd(FileOp::Owner, fd) ? -1 : __real_fchown(fd, uid, gid);
}

int __wrap_fchmod(int fd, mode_t mode) { return failsOnFd(FileOp::Mode, fd) ? -1 : __real_fchmod(fd, mode); }

int __wrap_setvbuf(FILE *f, char *buf, int mode, size_t size) {
    return failsOnStream(FileOp::Buffer, f) ? EOF : __real_setvbuf(f, buf, mode, size);
}

// A failed close still releases the descriptor, as close does on Linux.
int __wrap_close(int fd) {
    // Asked before the real close, because afterwards the descriptor no longer leads to a path.
    const bool fail = failsOnFd(FileOp::Close, fd);
    const int result = __real_close(fd);
    return fail ? -1 : result;
}

// A failed close still releases the stream, as fclose does.
int __wrap_fclose(FILE *f) {
    // The C library may hand the same address to a later stream, which would otherwise inherit the
    // read error.
    sltest::g_readFailed.erase(f);
    const bool fail = failsOnStream(FileOp::Close, f);
    const int result = __real_fclose(f);
    return fail ? EOF : result;
}

}  // extern "C"
