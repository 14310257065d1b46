#include "sl_path_facts.h"

#include <sys/stat.h>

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

void lookUpPath(const char *path, PathFacts &facts) {
    facts = PathFacts{};
    // Relative paths are refused by their text and looked up nowhere.
    if (path[0] != '/') return;
    uint32_t mode = 0;
    if (nodeOf(path, &facts.target, &mode)) facts.mode = mode;
    char dir[kWalkSize];
    size_t n = strnlen(path, 2 * SL_TEXT_LEN);
    memcpy(dir, path, n);
    dir[n] = '\0';
    // From the location itself to the root, the first leading part that is a
    // directory: a location that does not exist yet is created below it.
    bool whole = true;
    for (;;) {
        while (n > 0 && dir[n] != '/') --n;
        dir[n] = '\0';
        if (nodeOf(dir, &facts.reach, &mode) && mode == S_IFDIR) break;
        if (n == 0) return;
        whole = false;
    }
    facts.reached = true;
    facts.whole = whole;
    // Up from there by "..", which the file system resolves from where a
    // link leads, not from its text, to the root (its own parent): whether
    // the module's own directory is on the way.
    NodeId conf;
    const FsPath confDir(kConfDir);
    if (!nodeOf(confDir.c_str(), &conf, &mode)) return;
    NodeId at = facts.reach;
    static constexpr char kUp[] = "/..";
    while (!sameNode(at, conf)) {
        NodeId parent;
        if (n + sizeof kUp > sizeof dir) return;
        memcpy(dir + n, kUp, sizeof kUp);
        n += sizeof kUp - 1;
        if (!nodeOf(dir, &parent, &mode) || sameNode(parent, at)) return;
        at = parent;
    }
    facts.reserved = true;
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
