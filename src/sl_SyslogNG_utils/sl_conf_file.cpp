#include "sl_conf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sl_file_status.h"
#include "sl_messages.h"

namespace sl {

void Writer::put(const char *text, size_t n) {
    if (n > sizeof buf_ - len_) {
        if (!flush()) return;
        if (n >= sizeof buf_) {
            ok_ = fwrite(text, 1, n, out_) == n;
            return;
        }
    }
    memcpy(buf_ + len_, text, n);
    len_ += n;
}

char *Writer::room(size_t n) {
    // A flush empties the buffer, whether it wrote or not.
    if (n > sizeof buf_ - len_) flush();
    return buf_ + len_;
}

bool Writer::flush() {
    // After a failure nothing reaches the stream any more.
    if (ok_ && len_ != 0) ok_ = fwrite(buf_, 1, len_, out_) == len_;
    len_ = 0;
    return ok_;
}

BlockReader::BlockReader(FILE *in, FILE *out)
    : in_(in), out_(out), buf_(static_cast<char *>(malloc(kBlock))), size_(kBlock), owned_(true) {
    if (buf_ == nullptr) {
        buf_ = small_;
        size_ = sizeof small_;
        owned_ = false;
    }
}

BlockReader::~BlockReader() {
    if (owned_) free(buf_);
}

void BlockReader::flushRun() {
    if (runLen_ != 0 && !writeFailed_) writeFailed_ = fwrite(buf_ + runStart_, 1, runLen_, out_) != runLen_;
    runLen_ = 0;
}

void BlockReader::consumeApart(size_t n, bool copy) {
    if (copy) {
        if (runLen_ != 0 && runStart_ + runLen_ != pos_) flushRun();
        if (runLen_ == 0) runStart_ = pos_;
        runLen_ += n;
    } else {
        flushRun();
    }
    pos_ += n;
}

void BlockReader::refill(size_t want) {
    // The pending run points into the buffer: it leaves before bytes move,
    // but for the newlines at its end among the bytes kept behind.
    const size_t keep = pos_ < kBehind ? pos_ : kBehind;
    size_t held = 0;
    if (runLen_ != 0 && runStart_ + runLen_ == pos_) {
        while (held < keep && held < runLen_ && buf_[pos_ - 1 - held] == '\n') ++held;
    }
    runLen_ -= held;
    flushRun();
    const size_t from = pos_ - keep;
    memmove(buf_, buf_ + from, len_ - from);
    if (from != 0) shifted_ = true;
    len_ -= from;
    pos_ = keep;
    runStart_ = keep - held;
    runLen_ = held;
    // The bytes kept behind are no part of what is wanted.
    while (!eof_ && len_ - pos_ < want) {
        const size_t got = fread(buf_ + len_, 1, size_ - len_, in_);
        len_ += got;
        if (got == 0) eof_ = true;
    }
}

size_t BlockReader::untilMarkerLine(const char *lead, size_t limit) const {
    const size_t end = limit == 0 ? pos_ + 1 : limit < len_ - pos_ ? pos_ + limit : len_;
    for (size_t from = pos_ + 1; from < end;) {
        const void *found = memchr(buf_ + from, kMarkerLead, end - from);
        if (found == nullptr) break;
        const size_t at = static_cast<size_t>(static_cast<const char *>(found) - buf_);
        from = at + 1;
        if (buf_[at - 1] != '\n') continue;
        size_t i = 1;  // lead[0] is the byte found
        while (lead[i] != '\0' && at + i < len_ && buf_[at + i] == lead[i]) ++i;
        if (lead[i] == '\0' || at + i == len_) return at - pos_;
    }
    return end - pos_;
}

void BlockReader::dropBlankLines(size_t most) {
    if (runLen_ == 0 || runStart_ + runLen_ != pos_) return;
    size_t n = 0;
    for (; n < most && n < runLen_; ++n) {
        // A newline is a blank line when the byte before it ends a line too.
        const size_t at = pos_ - 1 - n;
        if (buf_[at] != '\n' || (at == 0 ? shifted_ : buf_[at - 1] != '\n')) break;
    }
    runLen_ -= n;
}

size_t BlockReader::untilLineEnd(bool *ended) const {
    const void *nl = memchr(buf_ + pos_, '\n', len_ - pos_);
    *ended = nl != nullptr;
    return nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - buf_) + 1 - pos_
                         : len_ - pos_;
}

FILE *openRegular(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    FILE *f = nullptr;
    if (fileStatus(fd, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            f = fdopen(fd, "r");
        } else {
            errno = EINVAL;
        }
    }
    if (f == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

namespace {

constexpr size_t kStreamBuffer = 64 * 1024;
constexpr mode_t kNewFileMode = 0644;

// The mode and owner the new file takes from the old one; false when the old
// one cannot be looked at (its absence is no failure).
bool oldFileMode(const char *target, int oldFd, struct stat *st, bool *exists) {
    const int result = oldFd >= 0 ? fileStatus(oldFd, st) : pathStatus(target, st);
    if (result != 0) {
        *exists = false;
        return errno == ENOENT;
    }
    // Only a regular file has a mode and owner worth keeping.
    *exists = S_ISREG(st->st_mode);
    return true;
}

// The directory part of an absolute path such as the fixed ones ("/" for a
// name at the root), in a buffer as large as the path's.
void directoryOf(const char *path, char (&dir)[1024]) {
    const char *slash = strrchr(path, '/');
    size_t n = slash == nullptr ? 0 : static_cast<size_t>(slash - path);
    if (n == 0 || n >= sizeof dir) n = 1;  // the paths are absolute and fit
    memcpy(dir, path, n);
    dir[n] = '\0';
}

}  // namespace

Replacement::Replacement(const char *tmpFixed, const char *targetFixed, int oldFd, StreamBuffer buffering)
    : targetFixed_(targetFixed), tmpPath_(tmpFixed), targetPath_(targetFixed) {
    const char *tmpPath = tmpPath_.c_str();
    const char *targetPath = targetPath_.c_str();
    struct stat old {};
    bool hasOld = false;
    if (!oldFileMode(targetPath, oldFd, &old, &hasOld)) return;
    // Whatever is at the temporary path goes; a directory stays and fails the open.
    if (unlink(tmpPath) != 0 && errno != ENOENT) return;
    const int fd = open(tmpPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The owner first: a change of owner may clear mode bits.
    bool ready = !hasOld || fchown(fd, old.st_uid, old.st_gid) == 0;
    const mode_t mode = hasOld ? (old.st_mode & 0777 & ~static_cast<mode_t>(S_IWOTH)) : kNewFileMode;
    ready = ready && fchmod(fd, mode) == 0;
    FILE *f = ready ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        close(fd);
        unlink(tmpPath);
        return;
    }
    file_.adopt(f);
    if (buffering == StreamBuffer::None) {
        // Should this fail, stdio's own buffer takes the same bytes.
        (void)setvbuf(f, nullptr, _IONBF, 0);
        return;
    }
    // One write call per 64 KiB instead of per 4 KiB; stdio's buffer when none can be had.
    buffer_ = static_cast<char *>(malloc(kStreamBuffer));
    if (buffer_ != nullptr && setvbuf(f, buffer_, _IOFBF, kStreamBuffer) != 0) {
        free(buffer_);
        buffer_ = nullptr;
    }
}

Replacement::~Replacement() {
    if (file_) {
        file_.close();
        unlink(tmpPath_.c_str());
    }
    free(buffer_);
}

bool Replacement::commit() {
    if (!file_) return false;
    const bool written = fflush(file_.get()) == 0 && fsync(fileno(file_.get())) == 0;
    // Closed either way: the destructor then only removes the file.
    if (!file_.close() || !written) {
        unlink(tmpPath_.c_str());
        return false;
    }
    // The directory is opened before the rename, so that a failure keeps the old file.
    char dirPath[1024];
    directoryOf(targetPath_.c_str(), dirPath);
    const int dir = open(dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || rename(tmpPath_.c_str(), targetPath_.c_str()) != 0) {
        if (dir >= 0) close(dir);
        unlink(tmpPath_.c_str());
        return false;
    }
    // The new name survives a power cut only once the directory is on storage.
    if (fsync(dir) != 0) slLog(SL_MSG_CONF_DIR_SYNC, targetFixed_);
    close(dir);
    return true;
}

}  // namespace sl
