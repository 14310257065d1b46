/*
 * Records, in order, the changes a program makes through C library calls to the files directly in
 * one chosen directory. The linker sends those calls to the __wrap_ functions, which make the real
 * call and then enter what it did in one shared recorder. Descriptors and streams are followed
 * from their opening, so that a write or a sync can be tied to a numbered inode. Bytes put into a
 * stream count as written only once it is flushed or closed. Changes without a record form of
 * their own, such as ftruncate, are entered as Unmodeled. startRecording must come before the
 * opens that matter, and the recorder has no lock, so recorded calls must not overlap.
 */
#include "crash_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "files.h"

extern "C" {
// With the linker's --wrap option for a name, calls to it go to __wrap_ and __real_ reaches the
// library's own function. A name declared and used here but left out of those options fails to
// link.
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
FILE *__real_fdopen(int fd, const char *mode);
size_t __real_fwrite(const void *buf, size_t size, size_t n, FILE *f);
int __real_fputs(const char *s, FILE *f);
int __real_fputc(int c, FILE *f);
int __real_vfprintf(FILE *f, const char *fmt, va_list args);
int __real_fflush(FILE *f);
int __real_fclose(FILE *f);
ssize_t __real_write(int fd, const void *buf, size_t n);
int __real_ftruncate(int fd, off_t length);
int __real_ftruncate64(int fd, off64_t length);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_rename(const char *from, const char *to);
int __real_unlink(const char *path);
int __real_fchmod(int fd, mode_t mode);
int __real_fchown(int fd, uid_t uid, gid_t gid);
int __real_close(int fd);
}

namespace sltest {
namespace crash {

namespace {

// What is known of an open descriptor. inode is the recorder's own number, or -1 for a directory.
struct Tracked {
    int inode;
    bool isDir;
    bool appends;  // writes go to the inode's end (a new file, or O_APPEND)
};

// The whole state of a recording. startRecording replaces it with a fresh one, so nothing carries
// over from the run before.
struct Recorder {
    bool on = false;
    std::string dir;
    std::vector<Record> records;
    std::vector<InitialFile> initial;
    // Device and inode number lead to a small id, given in order of first sight, so a file keeps
    // its id through renames.
    std::map<std::pair<dev_t, ino_t>, int> inodes;
    int nextInode = 0;
    std::map<int, Tracked> fds;
    std::map<FILE *, int> streams;
    std::map<FILE *, std::string> pending;  // bytes a stream holds until its flush
};

Recorder g_rec;

int inodeOf(const struct stat &st) {
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    const auto found = g_rec.inodes.find(key);
    if (found != g_rec.inodes.end()) return found->second;
    const int id = g_rec.nextInode++;
    g_rec.inodes.emplace(key, id);
    return id;
}

// The entry's name when path is one in the recorded directory; "." for the
// directory itself; empty for anything else.
std::string nameIn(const char *path) {
    if (!g_rec.on || path == nullptr) return {};
    const std::string p(path);
    if (p == g_rec.dir) return ".";
    // The slash takes part in the comparison: with "/a/b" recorded, "/a/bc" is outside. Only the
    // text is compared, so callers must spell the directory as startRecording got it.
    if (p.compare(0, g_rec.dir.size() + 1, g_rec.dir + "/") != 0) return {};
    std::string name = p.substr(g_rec.dir.size() + 1);
    // The question mark tells callers that the path lies deeper: below "/a/b", the path "/a/b/c/d"
    // gives "?c/d".
    if (name.empty() || name.find('/') != std::string::npos) return "?" + name;  // below it: not modeled
    return name;
}

void add(Record r) { g_rec.records.push_back(std::move(r)); }

void unmodeled(const std::string &what) {
    Record r{Op::Unmodeled};
    r.name = what;
    add(r);
}

// Null when recording is off or the descriptor is not followed, which spares callers both checks.
// The pointer leads into the map and holds until that entry is erased.
const Tracked *tracked(int fd) {
    if (!g_rec.on) return nullptr;
    const auto found = g_rec.fds.find(fd);
    return found == g_rec.fds.end() ? nullptr : &found->second;
}

void wrote(int fd, const char *bytes, size_t n) {
    const Tracked *t = tracked(fd);
    if (t == nullptr || n == 0) return;
    // A Write record is given bytes but no offset, so it can only stand for bytes added at the
    // end.
    if (t->isDir || !t->appends) {
        unmodeled("a write that does not append");
        return;
    }
    Record r{Op::Write};
    r.inode = t->inode;
    r.bytes.assign(bytes, n);
    add(r);
}

// The bytes are only held back here, since the library may still have them in its buffer, where a
// crash would lose them.
void streamWrote(FILE *f, const char *bytes, size_t n) {
    if (g_rec.on && g_rec.streams.count(f) != 0) g_rec.pending[f].append(bytes, n);
}

// The stream's held bytes reach its file.
void streamFlushed(FILE *f) {
    const auto found = g_rec.pending.find(f);
    if (found == g_rec.pending.end()) return;
    const auto stream = g_rec.streams.find(f);
    // All the held bytes become one Write: "ab" by fputs and then "c" by fputc are recorded as
    // "abc" at the flush.
    if (stream != g_rec.streams.end()) wrote(stream->second, found->second.data(), found->second.size());
    g_rec.pending.erase(found);
}

// existed and sizeBefore must be taken before the real open. Afterwards a new file looks like an
// old one, and O_TRUNC has already set the size to zero.
void opened(const char *path, int flags, int fd, bool existed, off_t sizeBefore) {
    const std::string name = nameIn(path);
    if (fd < 0 || name.empty()) return;
    if (name[0] == '?') {
        unmodeled(std::string("open below the directory: ") + path);
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        unmodeled("fstat after open");
        return;
    }
    const bool isDir = S_ISDIR(st.st_mode);
    const int access = flags & O_ACCMODE;
    if (isDir || access == O_RDONLY) {
        // Followed only so that a later fsync of it can be recorded as DirSync.
        if (isDir) g_rec.fds[fd] = Tracked{-1, true, false};
        return;  // reads change nothing on storage
    }
    const bool created = (flags & O_CREAT) != 0 && !existed;
    // A new file may get the inode number of one removed before: it is another inode.
    if (created) g_rec.inodes.erase(std::make_pair(st.st_dev, st.st_ino));
    const int inode = inodeOf(st);
    if (created) {
        Record r{Op::Create};
        r.inode = inode;
        r.name = name;
        // Taken from the file and not from the open call, so the umask has already been applied.
        r.mode = st.st_mode & 07777;
        r.uid = st.st_uid;
        r.gid = st.st_gid;
        add(r);
    } else if ((flags & O_TRUNC) != 0 && sizeBefore > 0) {
        unmodeled("open with O_TRUNC of " + name);
    }
    g_rec.fds[fd] = Tracked{inode, false, created || (flags & O_APPEND) != 0 || sizeBefore == 0};
}

int openWith(int (*real)(const char *, int, ...), const char *path, int flags, va_list args) {
    // The caller passes a mode only along with O_CREAT, and reading an argument that was not
    // passed is undefined.
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    struct stat before {};
    const bool existed = g_rec.on && lstat(path, &before) == 0;
    const int fd = real(path, flags, mode);
    // The bookkeeping makes calls that can change errno, so the caller gets back the value the
    // real open left.
    const int err = errno;
    opened(path, flags, fd, existed, existed ? before.st_size : 0);
    errno = err;
    return fd;
}

FILE *fopenWith(FILE *(*real)(const char *, const char *), const char *path, const char *mode) {
    const std::string name = nameIn(path);
    // Entered before the call, whether or not it succeeds, because a stream opened by name is not
    // followed further.
    if (!name.empty() && mode != nullptr && mode[0] != 'r') unmodeled(std::string("fopen for writing: ") + path);
    return real(path, mode);
}

void synced(int fd) {
    const Tracked *t = tracked(fd);
    if (t == nullptr) return;
    Record r{t->isDir ? Op::DirSync : Op::FileSync};
    r.inode = t->inode;
    add(r);
}

}  // namespace

void startRecording(const std::string &dir) {
    g_rec = Recorder{};
    g_rec.dir = dir;
    DIR *d = opendir(dir.c_str());
    if (d != nullptr) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st {};
            const std::string path = dir + "/" + name;
            // Leaves out subdirectories, links and the "." and ".." entries.
            if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // Files already there get their ids now, so a later open for writing finds the same id
            // as the initial content.
            const int inode = inodeOf(st);
            g_rec.initial.push_back(InitialFile{name, inode, readFile(path), st.st_mode & 07777, st.st_uid, st.st_gid});
        }
        closedir(d);
    }
    // Switched on last, so that reading the initial files leaves no trace in the records.
    g_rec.on = true;
}

std::vector<Record> stopRecording(std::vector<InitialFile> *initial) {
    if (!g_rec.fds.empty()) {
        for (const auto &[fd, t] : g_rec.fds) {
            (void)fd;
            // Later writes to such a file would go unrecorded, so the record says that it is
            // incomplete. An open directory holds no such bytes.
            if (!t.isDir) unmodeled("a file of the directory still open");
        }
    }
    g_rec.on = false;
    if (initial != nullptr) *initial = g_rec.initial;
    return std::move(g_rec.records);
}

// The value of op is the index, so the names must stand in the order of the enumerators.
const char *opName(Op op) {
    static const char *const names[] = {"create", "write", "fsync file", "fsync dir", "rename",
                                        "unlink", "fchmod", "fchown",   "return",    "unmodeled"};
    return names[static_cast<int>(op)];
}

}  // namespace crash
}  // namespace sltest

namespace rec = sltest::crash;

extern "C" {

int __wrap_open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = rec::openWith(__real_open, path, flags, args);
    va_end(args);
    return fd;
}

// 32-bit builds with 64-bit file offsets call the large-file names.
int __wrap_open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = rec::openWith(__real_open64, path, flags, args);
    va_end(args);
    return fd;
}

FILE *__wrap_fopen(const char *path, const char *mode) { return rec::fopenWith(__real_fopen, path, mode); }
FILE *__wrap_fopen64(const char *path, const char *mode) { return rec::fopenWith(__real_fopen64, path, mode); }

FILE *__wrap_fdopen(int fd, const char *mode) {
    FILE *f = __real_fdopen(fd, mode);
    const rec::Tracked *t = rec::tracked(fd);
    // From here on, output to the stream is held under f, and fd leads back to the inode when it
    // is flushed.
    if (f != nullptr && t != nullptr && !t->isDir) rec::g_rec.streams[f] = fd;
    return f;
}

size_t __wrap_fwrite(const void *buf, size_t size, size_t n, FILE *f) {
    const size_t done = __real_fwrite(buf, size, n, f);
    // fwrite returns items, not bytes: 3 items of size 4 are 12 bytes.
    rec::streamWrote(f, static_cast<const char *>(buf), done * size);
    return done;
}

int __wrap_fputs(const char *s, FILE *f) {
    const int result = __real_fputs(s, f);
    if (result != EOF) rec::streamWrote(f, s, strlen(s));
    return result;
}

int __wrap_fputc(int c, FILE *f) {
    const int result = __real_fputc(c, f);
    const char byte = static_cast<char>(c);
    if (result != EOF) rec::streamWrote(f, &byte, 1);
    return result;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int __wrap_vfprintf(FILE *f, const char *fmt, va_list args) {
    va_list copy;
    // The real call uses up args, so formatting the text a second time needs a copy made
    // beforehand.
    va_copy(copy, args);
    const int result = __real_vfprintf(f, fmt, args);
    if (result > 0 && rec::g_rec.on && rec::g_rec.streams.count(f) != 0) {
        // One byte more for the null that vsnprintf adds; only result bytes are passed on.
        std::string text(static_cast<size_t>(result) + 1, '\0');
        vsnprintf(&text[0], text.size(), fmt, copy);
        rec::streamWrote(f, text.data(), static_cast<size_t>(result));
    }
    va_end(copy);
    return result;
}

int __wrap_fprintf(FILE *f, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Goes through the wrapper by name, because calls inside the C library are out of the linker's
    // reach.
    const int result = __wrap_vfprintf(f, fmt, args);
    va_end(args);
    return result;
}
#pragma GCC diagnostic pop

int __wrap_fflush(FILE *f) {
    const int result = __real_fflush(f);
    // After a failed flush the bytes stay pending, as they cannot be counted as written.
    if (result == 0 && f != nullptr) rec::streamFlushed(f);
    return result;
}

int __wrap_fclose(FILE *f) {
    const auto stream = rec::g_rec.streams.find(f);
    const int fd = stream != rec::g_rec.streams.end() ? stream->second : -1;
    const int result = __real_fclose(f);
    // Must come before the erasures below: it needs the stream's entry to find the descriptor, and
    // the descriptor's entry to find the inode.
    if (result == 0) rec::streamFlushed(f);
    // Whatever a failed close left pending is dropped, since a later stream may get the same
    // address.
    rec::g_rec.pending.erase(f);
    rec::g_rec.streams.erase(f);
    if (fd >= 0) rec::g_rec.fds.erase(fd);
    return result;
}

ssize_t __wrap_write(int fd, const void *buf, size_t n) {
    const ssize_t done = __real_write(fd, buf, n);
    // Counts what was really written: if 3 of 10 bytes went out, 3 are recorded.
    if (done > 0) rec::wrote(fd, static_cast<const char *>(buf), static_cast<size_t>(done));
    return done;
}

int __wrap_ftruncate(int fd, off_t length) {
    if (rec::tracked(fd) != nullptr) rec::unmodeled("ftruncate");
    return __real_ftruncate(fd, length);
}

int __wrap_ftruncate64(int fd, off64_t length) {
    if (rec::tracked(fd) != nullptr) rec::unmodeled("ftruncate");
    return __real_ftruncate64(fd, length);
}

int __wrap_fsync(int fd) {
    const int result = __real_fsync(fd);
    // A failed sync promises nothing about storage and leaves no record.
    if (result == 0) rec::synced(fd);
    return result;
}

int __wrap_fdatasync(int fd) {
    const int result = __real_fdatasync(fd);
    if (result == 0) rec::synced(fd);
    return result;
}

int __wrap_rename(const char *from, const char *to) {
    const std::string a = rec::nameIn(from);
    const std::string b = rec::nameIn(to);
    const int result = __real_rename(from, to);
    if (result == 0 && (!a.empty() || !b.empty())) {
        // A Rename record needs two plain names in the directory. A move into it, out of it or
        // below it, or of the directory itself, has no such pair.
        if (a.empty() || b.empty() || a[0] == '?' || b[0] == '?' || a == "." || b == ".") {
            rec::unmodeled(std::string("rename ") + from + " " + to);
        } else {
            rec::Record r{rec::Op::Rename};
            r.name = a;
            r.to = b;
            rec::add(r);
        }
    }
    return result;
}

int __wrap_unlink(const char *path) {
    const std::string name = rec::nameIn(path);
    const int result = __real_unlink(path);
    if (result == 0 && !name.empty()) {
        if (name[0] == '?') {
            rec::unmodeled(std::string("unlink ") + path);
        } else {
            rec::Record r{rec::Op::Unlink};
            r.name = name;
            rec::add(r);
        }
    }
    return result;
}

int __wrap_fchmod(int fd, mode_t mode) {
    const int result = __real_fchmod(fd, mode);
    const rec::Tracked *t = rec::tracked(fd);
    if (result == 0 && t != nullptr) {
        rec::Record r{rec::Op::Mode};
        r.inode = t->inode;
        r.mode = mode & 07777;
        rec::add(r);
    }
    return result;
}

int __wrap_fchown(int fd, uid_t uid, gid_t gid) {
    const int result = __real_fchown(fd, uid, gid);
    const rec::Tracked *t = rec::tracked(fd);
    if (result == 0 && t != nullptr) {
        rec::Record r{rec::Op::Owner};
        r.inode = t->inode;
        // The ids are recorded as passed, so a -1, which tells fchown to leave that id alone,
        // appears as such.
        r.uid = uid;
        r.gid = gid;
        rec::add(r);
    }
    return result;
}

// A descriptor whose stream is closed by fclose is released there.
int __wrap_close(int fd) {
    const int result = __real_close(fd);
    // Forgotten whatever the result, because the system may give the same number to the next file
    // opened.
    if (rec::g_rec.on) rec::g_rec.fds.erase(fd);
    return result;
}

}  // extern "C"
