#include "sl_rule_dest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sl_conf_syntax.h"
#include "sl_numbers.h"

namespace sl {

// Compacts in place with a read cursor and a write index. "/a//b/../c/" grows to "/a", "/a/b",
// falls back to "/a" and ends as "/a/c".
void normalizePath(char *path) {
    const bool absolute = path[0] == '/';
    size_t w = 0;
    const char *r = path;
    while (*r != '\0') {
        while (*r == '/') ++r;
        const char *part = r;
        while (*r != '\0' && *r != '/') ++r;
        const size_t n = static_cast<size_t>(r - part);
        if (n == 0 || (n == 1 && part[0] == '.')) continue;
        // Drops the last written part and its slash. With nothing written the ".." vanishes, so
        // "/.." gives "/" and a relative path loses a leading "..".
        if (n == 2 && part[0] == '.' && part[1] == '.') {
            while (w > 0 && path[w - 1] != '/') --w;
            if (w > 0) --w;
            continue;
        }
        // Never ahead of the reading: at least one slash was read before
        // every part but a relative path's first.
        if (absolute || w > 0) path[w++] = '/';
        // Source and target may overlap once something was dropped, which rules out memcpy.
        memmove(path + w, part, n);
        w += n;
    }
    if (w == 0 && absolute) path[w++] = '/';
    path[w] = '\0';
}

void ruleDest(const SlLogRule &rule, RuleDest &dest, PathCache *cache) {
    dest.kind = DestKind::Shared;
    dest.remote.address = 0;
    dest.remote.port = 0;
    dest.path[0] = '\0';
    if (rule.destination == SL_DEST_FILE) {
        dest.kind = DestKind::File;
        // The block's "%s/%s", put together by hand: both fields always fit.
        static_assert(sizeof dest.path >= sizeof rule.fileLocation + sizeof rule.fileName,
                      "a location, a slash and a name fit the path");
        const size_t location = strnlen(rule.fileLocation, sizeof rule.fileLocation - 1);
        const size_t name = strnlen(rule.fileName, sizeof rule.fileName - 1);
        memcpy(dest.path, rule.fileLocation, location);
        dest.path[location] = '/';
        memcpy(dest.path + location + 1, rule.fileName, name);
        dest.path[location + 1 + name] = '\0';
        normalizePath(dest.path);
        lookUpPath(dest.path, dest.facts, cache);
    } else if (rule.destination == SL_DEST_REMOTE) {
        dest.kind = DestKind::Remote;
        dest.remote.address = static_cast<uint32_t>(sl_syslogng_CheckIpAddr(rule.remoteIp));
        dest.remote.port = rule.remotePort;
    }
}

namespace {

// The quoted text that follows open in line, NUL-terminated in place; end
// gets what follows its closing quote.
char *quotedAfter(char *line, const char *open, char **end) {
    // The first place where open stands, found by its brace, a byte that
    // few lines hold more than once.
    const size_t n = strlen(open);
    // The brace is the second byte of open, so the comparison starts one byte earlier; a brace
    // that begins the line has no byte before it.
    for (char *brace = strchr(line, '{'); brace != nullptr; brace = strchr(brace + 1, '{')) {
        if (brace == line || strncmp(brace - 1, open, n) != 0) continue;
        char *at = brace - 1 + n;
        char *close = strchr(at, '"');
        if (close == nullptr) return nullptr;
        *close = '\0';
        *end = close + 1;
        return at;
    }
    return nullptr;
}

static_assert(SL_CONF_FILE_OPEN[0] == ' ' && SL_CONF_FILE_OPEN[1] == '{' && SL_CONF_UDP_OPEN[0] == ' ' &&
                  SL_CONF_UDP_OPEN[1] == '{',
              "a declaration opens with a blank and a brace");

// Whether the normalized file path a (changed meanwhile, then restored) is
// b's file: the same text, or the same name in a directory that is b's
// location, where that exists.
bool sameFile(char *a, const RuleDest &b) {
    if (strcmp(a, b.path) == 0) return true;
    char *slash = strrchr(a, '/');
    const char *name = strrchr(b.path, '/');
    if (!b.facts.whole || slash == nullptr || name == nullptr || strcmp(slash, name) != 0) return false;
    *slash = '\0';
    const bool same = isReachedDir(a, b.facts);
    *slash = '/';
    return same;
}

}  // namespace

bool sameDest(const RuleDest &a, const RuleDest &b) {
    if (a.kind != b.kind || a.kind == DestKind::Shared) return false;
    if (a.kind == DestKind::Remote) return a.remote.address == b.remote.address && a.remote.port == b.remote.port;
    if (strcmp(a.path, b.path) == 0) return true;
    const char *nameA = strrchr(a.path, '/');
    const char *nameB = strrchr(b.path, '/');
    return nameA != nullptr && nameB != nullptr && strcmp(nameA, nameB) == 0 && a.facts.whole && b.facts.whole &&
           sameNode(a.facts.reach, b.facts.reach);
}

bool lineNamesDest(char *line, const RuleDest &dest) {
    char *rest = nullptr;
    if (strncmp(line, SL_CONF_DEST_LEAD, sizeof SL_CONF_DEST_LEAD - 1) != 0) return false;
    if (dest.kind == DestKind::File) {
        char *path = quotedAfter(line, SL_CONF_FILE_OPEN, &rest);
        if (path == nullptr) return false;
        // A last part that is a name stays the last part when the path is
        // normalized: another one than dest's rules the path out at once.
        const char *last = strrchr(path, '/');
        last = last != nullptr ? last + 1 : path;
        if (last[0] != '\0' && strcmp(last, ".") != 0 && strcmp(last, "..") != 0) {
            const char *destLast = strrchr(dest.path, '/');
            if (strcmp(last, destLast != nullptr ? destLast + 1 : dest.path) != 0) return false;
        }
        normalizePath(path);
        return sameFile(path, dest);
    }
    if (dest.kind == DestKind::Remote) {
        char *address = quotedAfter(line, SL_CONF_UDP_OPEN, &rest);
        constexpr size_t kPortLead = sizeof(SL_CONF_UDP_PORT) - 2;  // after the quote
        if (address == nullptr || strncmp(rest, &SL_CONF_UDP_PORT[1], kPortLead) != 0) return false;
        return static_cast<uint32_t>(sl_syslogng_CheckIpAddr(address)) == dest.remote.address &&
               textNumber(rest + kPortLead) == dest.remote.port;
    }
    return false;
}

void describeDest(const RuleDest &dest, char *out, size_t size) {
    if (dest.kind == DestKind::Remote) {
        unsigned char b[4];
        // inet_aton stores the first part in the lowest byte of memory, so copying bytes prints
        // the right order on either endianness.
        memcpy(b, &dest.remote.address, sizeof b);
        snprintf(out, size, "%u.%u.%u.%u:%d", b[0], b[1], b[2], b[3],
                 static_cast<int>(dest.remote.port));
    } else {
        snprintf(out, size, "%s", dest.path);
    }
}

namespace {

// The bytes a destination is claimed by. A file whose location exists: a NUL
// (which no path text begins with), its directory's identity and its name,
// so that every text of that directory is one key; else its path's text.
struct ClaimKey {
    char bytes[1 + sizeof(NodeId) + SL_TEXT_LEN];
    const char *key;
    size_t length;
};

void keyOf(const RuleDest &dest, ClaimKey &k) {
    if (dest.kind == DestKind::Remote) {
        k.key = reinterpret_cast<const char *>(&dest.remote);
        k.length = sizeof dest.remote;
        return;
    }
    const char *name = strrchr(dest.path, '/');
    if (!dest.facts.whole || name == nullptr) {
        k.key = dest.path;
        k.length = strlen(dest.path);
        return;
    }
    const size_t n = strnlen(name, SL_TEXT_LEN);
    k.bytes[0] = '\0';
    memcpy(k.bytes + 1, &dest.facts.reach, sizeof(NodeId));
    memcpy(k.bytes + 1 + sizeof(NodeId), name, n);
    k.key = k.bytes;
    k.length = 1 + sizeof(NodeId) + n;
}

uint32_t hashOf(const ClaimKey &k, DestKind kind) {
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(kind);
    for (size_t i = 0; i < k.length; ++i) h = (h ^ static_cast<unsigned char>(k.key[i])) * 16777619u;
    return h;
}

}  // namespace

// The capacity stays a power of two, as the index masks need, and at least twice the entries, so a
// probe always meets a free slot: 20 expected rules give 64 slots. Check ok() before claiming.
DestClaims::DestClaims(size_t expected) : expected_(expected) {
    while (capacity_ < expected * 2) capacity_ *= 2;
    slots_ = static_cast<Slot *>(calloc(capacity_, sizeof(Slot)));
    entries_ = static_cast<Entry *>(malloc((expected != 0 ? expected : 1) * sizeof(Entry)));
}

DestClaims::~DestClaims() {
    free(slots_);
    free(entries_);
    free(keys_);
}

uint32_t DestClaims::fetch(const RuleDest &dest) const {
    if (dest.kind == DestKind::Shared) return 0;
    ClaimKey k;
    keyOf(dest, k);
    const uint32_t hash = hashOf(k, dest.kind);
    __builtin_prefetch(&slots_[hash & (capacity_ - 1)]);
    return hash;
}

bool DestClaims::claim(const RuleDest &dest, uint32_t hash, int32_t instance, int32_t *owner) {
    if (dest.kind == DestKind::Shared) return true;
    ClaimKey k;
    keyOf(dest, k);
    const char *key = k.key;
    const size_t length = k.length;
    size_t at = hash & (capacity_ - 1);
    for (; slots_[at].entry != 0; at = (at + 1) & (capacity_ - 1)) {
        if (slots_[at].hash != hash) continue;
        const Entry &e = entries_[slots_[at].entry - 1];
        if (e.kind == dest.kind && e.length == length && memcmp(keys_ + e.offset, key, length) == 0) {
            *owner = e.instance;
            return true;
        }
    }
    // One claim per listed rule at most: expected_ entries are always enough.
    if (count_ == expected_) return true;
    if (keysLength_ + length > keysSize_) {
        size_t size = keysSize_ != 0 ? keysSize_ : 4096;
        while (size < keysLength_ + length) size *= 2;
        char *grown = static_cast<char *>(realloc(keys_, size));
        if (grown == nullptr) return false;
        keys_ = grown;
        keysSize_ = size;
    }
    memcpy(keys_ + keysLength_, key, length);
    entries_[count_] = Entry{instance, dest.kind, keysLength_, length};
    keysLength_ += length;
    slots_[at] = Slot{hash, static_cast<uint32_t>(++count_)};
    return true;
}

}  // namespace sl
