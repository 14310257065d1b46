// What a rule's file path is on the device rather than how it is spelled:
// links, bind mounts and ".." inside links make many texts one directory, so
// places are told apart by device and inode, as the file system says them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "syslogng.h"

namespace sl {

struct NodeId {
    uint64_t dev;
    uint64_t ino;
};

inline bool sameNode(const NodeId &a, const NodeId &b) { return memcmp(&a, &b, sizeof a) == 0; }

// What a path of a location, a slash and a file name leads to, as far as it
// exists; nothing is created and only what exists is walked.
struct PathFacts {
    bool reached;    // some leading part of the location is a directory: reach
    bool whole;      // ... and it is the location itself
    NodeId reach;    // that directory
    bool reserved;   // ... and it is the module's own directory or lies below it
    // The file type at the path itself, 0 when nothing is there; in a
    // directory read whole (PathCache::names), also 0 for a plain file.
    uint32_t mode;
    NodeId target;   // what is there
};

// What a request learned of the location it looked up last: the rules of one
// request mostly share one, and the file system is taken as it stands for the
// length of a request.
struct PathCache {
    size_t length = 0;  // of the location's text plus one; 0: none yet
    char location[2 * SL_TEXT_LEN];
    PathFacts facts;
    // The module's own directory, looked up once.
    bool confKnown = false;
    bool confFound = false;
    NodeId conf;
    // Directories whose walk up reached the root without meeting the module's
    // own directory: a later walk that meets one of them ends there. The last
    // walk's, as far as they fit; rules' locations mostly share their parents.
    static constexpr size_t kClearMax = 8;
    size_t clearCount = 0;
    NodeId clear[kClearMax];
    // The location's directory, read once at its second rule: the names of
    // what in it is not a plain file (a directory, a socket, a link, ...),
    // NUL-terminated one after the other. A rule whose name is not among
    // them needs no lookup of its own; thousands of rules in /var/log then
    // cost one reading of it instead of a lookup each.
    enum class Names : uint8_t { Unread, Read, Unknown };
    Names namesState = Names::Unread;
    size_t namesLength = 0;
    char names[512];
};

// The facts of path, whose last part is the file name; what cache holds of
// its location, when given, is taken from there, or put there.
void lookUpPath(const char *path, PathFacts &facts, PathCache *cache = nullptr);

// Whether the directory at dir (a path text of its own, such as a stored
// block's) is the one facts reach as the whole location.
bool isReachedDir(const char *dir, const PathFacts &facts);

// Whether what stands at the path is one of the daemon's own sources.
bool isOwnSource(const PathFacts &facts);

}  // namespace sl
