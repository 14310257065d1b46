// A VFS over SQLite's default one, for tests that watch or break the calls
// the data model makes on its files. Each file keeps the tag that the hooks
// give its name when it opens; the hooks see every write, truncate, sync and
// delete before the real call. A hook's answer other than SQLITE_OK is the
// call's answer, and the real call is not made. One at a time: installed as
// the default before the store opens, removed after it closed.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace slhosttest {

// Unset hooks let every call through.
struct VfsHooks {
    // Called once when a file opens; the number it returns is what the write, truncate and sync
    // hooks receive for that file.
    int (*tag)(const char *name) = nullptr;  // name nullptr: a temporary file
    int (*write)(int tag) = nullptr;
    int (*truncate)(int tag) = nullptr;
    int (*sync)(int tag) = nullptr;
    // This one gets the name and not a tag, because SQLite deletes by path, without an open file.
    int (*remove)(const char *name, int dirSync) = nullptr;
};

// Everything is static since SQLite calls plain function pointers, which is also why only one can
// be installed at a time. SQLite reaches a file through methods_, and each method passes the call
// on to the real file that lies behind File.
class WrappingVfs {
public:
    static void install(const char *name, const VfsHooks &hooks) {
        hooks_ = hooks;
        // The default must be looked up before the new VFS is registered, or it would find itself
        // and forward to itself.
        real_ = sqlite3_vfs_find(nullptr);
        // The copy keeps the limits, the application data and the methods not replaced below, such
        // as those for path names and time.
        vfs_ = *real_;
        // SQLite allocates this many bytes for each file it opens, so there must be room for File
        // and for the real VFS's own structure after it.
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.zName = name;
        vfs_.pNext = nullptr;
        vfs_.xOpen = open;
        vfs_.xDelete = remove;
        // The 1 makes it the default, so a store opened without naming a VFS uses it.
        ASSERT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
    }
    static void uninstall() {
        // Registering the real VFS again only makes it the default once more.
        sqlite3_vfs_register(real_, 1);
        sqlite3_vfs_unregister(&vfs_);
        hooks_ = VfsHooks{};
    }

private:
    struct File {
        // Must stay the first member: SQLite holds a sqlite3_file pointer, and of() casts it back
        // to File.
        sqlite3_file base;
        int tag;
        // The real file starts directly after this structure, in the extra space that install()
        // asked for.
        sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
    };
    static File *of(sqlite3_file *f) { return reinterpret_cast<File *>(f); }

    static int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
        File *f = of(file);
        f->tag = hooks_.tag != nullptr ? hooks_.tag(name) : 0;
        const int rc = real_->xOpen(real_, name, f->real(), flags, outFlags);
        // SQLite calls xClose even after a failed open if pMethods is set, so it is set only when
        // the real file has methods to forward to.
        f->base.pMethods = f->real()->pMethods != nullptr ? &methods_ : nullptr;
        return rc;
    }
    static int remove(sqlite3_vfs *, const char *name, int dirSync) {
        const int rc = hooks_.remove != nullptr ? hooks_.remove(name, dirSync) : SQLITE_OK;
        // The real method gets real_, not the wrapper that SQLite passed in.
        return rc != SQLITE_OK ? rc : real_->xDelete(real_, name, dirSync);
    }
    // Only the real file is closed. The memory of both structures belongs to SQLite.
    static int close(sqlite3_file *f) { return of(f)->real()->pMethods->xClose(of(f)->real()); }
    // Reads have no hook; the real result is returned as it is, a short read included.
    static int read(sqlite3_file *f, void *buf, int n, sqlite3_int64 at) {
        return of(f)->real()->pMethods->xRead(of(f)->real(), buf, n, at);
    }
    static int write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 at) {
        const int rc = hooks_.write != nullptr ? hooks_.write(of(f)->tag) : SQLITE_OK;
        return rc != SQLITE_OK ? rc : of(f)->real()->pMethods->xWrite(of(f)->real(), buf, n, at);
    }
    static int truncate(sqlite3_file *f, sqlite3_int64 size) {
        const int rc = hooks_.truncate != nullptr ? hooks_.truncate(of(f)->tag) : SQLITE_OK;
        return rc != SQLITE_OK ? rc : of(f)->real()->pMethods->xTruncate(of(f)->real(), size);
    }
    static int sync(sqlite3_file *f, int flags) {
        const int rc = hooks_.sync != nullptr ? hooks_.sync(of(f)->tag) : SQLITE_OK;
        return rc != SQLITE_OK ? rc : of(f)->real()->pMethods->xSync(of(f)->real(), flags);
    }
    static int fileSize(sqlite3_file *f, sqlite3_int64 *size) {
        return of(f)->real()->pMethods->xFileSize(of(f)->real(), size);
    }
    static int lock(sqlite3_file *f, int level) { return of(f)->real()->pMethods->xLock(of(f)->real(), level); }
    static int unlock(sqlite3_file *f, int level) { return of(f)->real()->pMethods->xUnlock(of(f)->real(), level); }
    static int checkReserved(sqlite3_file *f, int *out) {
        return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), out);
    }
    static int fileControl(sqlite3_file *f, int op, void *arg) {
        return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg);
    }
    static int sectorSize(sqlite3_file *f) { return of(f)->real()->pMethods->xSectorSize(of(f)->real()); }
    static int device(sqlite3_file *f) { return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real()); }
    // The shared memory calls serve the WAL index. What SQLite then writes into the mapped memory
    // does not pass through the write hook.
    static int shmMap(sqlite3_file *f, int region, int size, int extend, void volatile **p) {
        return of(f)->real()->pMethods->xShmMap(of(f)->real(), region, size, extend, p);
    }
    static int shmLock(sqlite3_file *f, int offset, int n, int flags) {
        return of(f)->real()->pMethods->xShmLock(of(f)->real(), offset, n, flags);
    }
    static void shmBarrier(sqlite3_file *f) { of(f)->real()->pMethods->xShmBarrier(of(f)->real()); }
    static int shmUnmap(sqlite3_file *f, int del) { return of(f)->real()->pMethods->xShmUnmap(of(f)->real(), del); }
    // The real VFS may answer with a null pointer, and SQLite then uses xRead instead.
    static int fetch(sqlite3_file *f, sqlite3_int64 at, int n, void **p) {
        return of(f)->real()->pMethods->xFetch(of(f)->real(), at, n, p);
    }
    static int unfetch(sqlite3_file *f, sqlite3_int64 at, void *p) {
        return of(f)->real()->pMethods->xUnfetch(of(f)->real(), at, p);
    }

    static inline VfsHooks hooks_{};
    static inline sqlite3_vfs *real_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    // Filled by position, so the order must be that of sqlite3_io_methods. Version 3 promises the
    // shared memory and the fetch methods, and as they are forwarded without a check, the real
    // VFS's files must have them too.
    static inline const sqlite3_io_methods methods_ = {
        3,        close,   read,   write,  truncate,   sync,     fileSize, lock,    unlock,
        checkReserved, fileControl, sectorSize, device, shmMap, shmLock, shmBarrier, shmUnmap, fetch, unfetch};
};

}  // namespace slhosttest
