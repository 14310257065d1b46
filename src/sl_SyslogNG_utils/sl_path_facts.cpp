#include "sl_path_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "sl_conf_syntax.h"
#include "sl_file_status.h"
#include "sl_paths.h"
#include "syslogng.h"

namespace sl {

namespace {

bool nodeOf(const char *path, NodeId *id, uint32_t *mode) {
    struct stat st;
    if (pathStatus(path[0] != '\0' ? path : "/", &st) != 0) return false;
    id->dev = static_cast<uint64_t>(st.st_dev);
    id->ino = static_cast<uint64_t>(st.st_ino);
    *mode = static_cast<uint32_t>(st.st_mode & S_IFMT);
    return true;
}

// Room for a location and the "/.." of every level above it that is walked.
constexpr size_t kWalkSize = 4 * SL_TEXT_LEN;

}  // namespace

namespace {

// The module's own directory, through cache when given.
bool confNode(PathCache *cache, NodeId *conf) {
    uint32_t mode = 0;
    if (cache == nullptr) {
        const FsPath confDir(kConfDir);
        return nodeOf(confDir.c_str(), conf, &mode);
    }
    if (!cache->confKnown) {
        const FsPath confDir(kConfDir);
        cache->confFound = nodeOf(confDir.c_str(), &cache->conf, &mode);
        cache->confKnown = true;
    }
    *conf = cache->conf;
    return cache->confFound;
}

bool knownClear(const PathCache *cache, const NodeId &at) {
    if (cache == nullptr) return false;
    for (size_t i = 0; i < cache->clearCount; ++i) {
        if (sameNode(cache->clear[i], at)) return true;
    }
    return false;
}

// The reach of the location that dir's first n bytes name, and whether it is
// the module's own directory or below it; dir is the walk's buffer.
void lookUpLocation(char *dir, size_t n, PathFacts &facts, PathCache *cache) {
    uint32_t mode = 0;
    // From the location itself to the root, the first leading part that is a
    // directory: a location that does not exist yet is created below it.
    bool whole = true;
    for (;;) {
        dir[n] = '\0';
        if (nodeOf(dir, &facts.reach, &mode) && mode == S_IFDIR) break;
        if (n == 0) return;
        while (n > 0 && dir[--n] != '/') {
        }
        whole = false;
    }
    facts.reached = true;
    facts.whole = whole;
    // Up from there by "..", which the file system resolves from where a
    // link leads, not from its text, to the root (its own parent): whether
    // the module's own directory is on the way.
    NodeId conf;
    if (!confNode(cache, &conf)) return;
    NodeId at = facts.reach;
    static constexpr char kUp[] = "/..";
    NodeId walked[PathCache::kClearMax];
    size_t count = 0;
    while (!sameNode(at, conf)) {
        // A directory an earlier walk of this request passed on its way to
        // the root has no parent that is the module's own.
        if (knownClear(cache, at)) return;
        if (count < PathCache::kClearMax) walked[count++] = at;
        NodeId parent;
        if (n + sizeof kUp > kWalkSize) return;
        memcpy(dir + n, kUp, sizeof kUp);
        n += sizeof kUp - 1;
        if (!nodeOf(dir, &parent, &mode)) return;
        if (sameNode(parent, at)) {
            // The root: every directory on the way is clear (the nearest
            // ones are kept, the parents that other locations share).
            if (cache != nullptr) {
                memcpy(cache->clear, walked, count * sizeof walked[0]);
                cache->clearCount = count;
            }
            return;
        }
        at = parent;
    }
    facts.reserved = true;
}

// The kernel's directory entry as getdents64 gives it: the C library's
// reader of it is newer than the gateway's, and readdir would allocate.
struct DirEntry {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};
constexpr unsigned char kPlainFile = 8;  // DT_REG

// Whether what stands at the cached location, a directory, is one where the
// daemon's own sources are: their names are not plain files there.
bool holdsOwnSource(const PathCache &cache) {
    static const char *const kSources[] = {SL_CONF_LOG_SOCKET, SL_CONF_KERNEL_SOURCE};
    for (const char *source : kSources) {
        const FsPath at(source);
        char dir[1024];
        const size_t n = strnlen(at.c_str(), sizeof dir - 1);
        memcpy(dir, at.c_str(), n);
        dir[n] = '\0';
        char *slash = strrchr(dir, '/');
        if (slash == nullptr) continue;
        *slash = '\0';
        NodeId id;
        uint32_t mode = 0;
        if (nodeOf(dir, &id, &mode) && sameNode(id, cache.facts.reach)) return true;
    }
    return false;
}

// cache's names, read from its location's directory; Unknown where that
// cannot be done whole. A location that is not a directory holds nothing.
void readNames(PathCache &cache) {
    cache.namesState = PathCache::Names::Unknown;
    if (cache.facts.whole && holdsOwnSource(cache)) return;
    if (cache.facts.whole) {
        char dir[sizeof cache.location];
        memcpy(dir, cache.location, cache.length - 1);
        dir[cache.length - 1] = '\0';
        const int fd = open(dir[0] != '\0' ? dir : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        char buf[2048];
        long got;
        bool complete = true;
        while (complete && (got = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
            for (long at = 0; at < got;) {
                // Read field by field: the buffer is bytes to the compiler.
                const char *e = buf + at;
                unsigned short reclen;
                memcpy(&reclen, e + offsetof(DirEntry, reclen), sizeof reclen);
                const unsigned char type = static_cast<unsigned char>(e[offsetof(DirEntry, type)]);
                const char *name = e + offsetof(DirEntry, name);
                at += reclen;
                if (type == kPlainFile || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
                const size_t n = strlen(name) + 1;
                if (n > sizeof cache.names - cache.namesLength) {
                    complete = false;
                    break;
                }
                memcpy(cache.names + cache.namesLength, name, n);
                cache.namesLength += n;
            }
        }
        close(fd);
        if (!complete || got < 0) return;
    }
    cache.namesState = PathCache::Names::Read;
}

bool listed(const PathCache &cache, const char *name) {
    for (size_t at = 0; at < cache.namesLength; at += strlen(cache.names + at) + 1) {
        if (strcmp(cache.names + at, name) == 0) return true;
    }
    return false;
}

}  // namespace

void lookUpPath(const char *path, PathFacts &facts, PathCache *cache) {
    facts = PathFacts{};
    // Relative paths are refused by their text and looked up nowhere.
    if (path[0] != '/') return;
    const char *slash = strrchr(path, '/');
    const size_t n = static_cast<size_t>(slash - path);
    if (cache != nullptr && cache->length == n + 1 && memcmp(cache->location, path, n) == 0) {
        facts = cache->facts;
        if (cache->namesState == PathCache::Names::Unread) readNames(*cache);
        // A name the directory holds as a plain file, or does not hold.
        if (cache->namesState == PathCache::Names::Read && !listed(*cache, slash + 1)) return;
    } else {
        char dir[kWalkSize];
        memcpy(dir, path, n);
        lookUpLocation(dir, n, facts, cache);
        if (cache != nullptr && n < sizeof cache->location) {
            memcpy(cache->location, path, n);
            cache->length = n + 1;
            cache->facts = facts;
            cache->namesState = PathCache::Names::Unread;
            cache->namesLength = 0;
        }
    }
    uint32_t mode = 0;
    if (nodeOf(path, &facts.target, &mode)) facts.mode = mode;
}

bool isReachedDir(const char *dir, const PathFacts &facts) {
    NodeId id;
    uint32_t mode = 0;
    return facts.whole && nodeOf(dir, &id, &mode) && mode == S_IFDIR && sameNode(id, facts.reach);
}

bool isOwnSource(const PathFacts &facts) {
    if (facts.mode == 0) return false;
    static const char *const kSources[] = {SL_CONF_LOG_SOCKET, SL_CONF_KERNEL_SOURCE};
    for (const char *source : kSources) {
        const FsPath at(source);
        NodeId id;
        uint32_t mode = 0;
        if (nodeOf(at.c_str(), &id, &mode) && sameNode(id, facts.target)) return true;
    }
    return false;
}

}  // namespace sl
