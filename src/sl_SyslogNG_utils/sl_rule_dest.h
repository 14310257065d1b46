// What a rule writes to, in the form in which two rules are compared: a file
// rule by its path, a remote rule by its address and port. Two rule blocks
// that name one destination make the daemon refuse the whole file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sl_path_facts.h"
#include "syslogng.h"

namespace sl {

// Console, telnet and web rules name destinations that any number of rules
// may share; only file and remote rules claim one of their own.
enum class DestKind : uint8_t { Shared, File, Remote };

struct RuleDest {
    DestKind kind;
    struct {
        uint32_t address;  // as inet_aton stores it
        int32_t port;
    } remote;
    // The path, normalized: a location, a slash and a file name as a record
    // holds them always fit.
    char path[2 * SL_TEXT_LEN];
    // What a file rule's path leads to on the device (lookUpPath).
    PathFacts facts;
};

// Repeated and final slashes folded, "." parts dropped and ".." parts taking
// back the part before them, as text (nothing is looked up). In place; an
// absolute path stays absolute.
void normalizePath(char *path);

// The destination of a rule as its block names it, and for a file rule what
// its path leads to (with what cache knows of its location, when given).
void ruleDest(const SlLogRule &rule, RuleDest &dest, PathCache *cache = nullptr);

// Whether two destinations are one: a file by its name and its directory's
// identity (by text where neither directory exists), an address and port.
bool sameDest(const RuleDest &a, const RuleDest &b);

// Whether a block's destination line (NUL-terminated; it is changed) names
// dest, as sameDest tells. Only file and remote declarations name one; the
// line's directory is looked up only when its file name is dest's.
bool lineNamesDest(char *line, const RuleDest &dest);

// The destination for a log line: the path, or address:port.
void describeDest(const RuleDest &dest, char *out, size_t size);

// Which rule claimed each destination first: one probe per rule, whatever the
// number of rules. Keys are copied.
class DestClaims {
public:
    explicit DestClaims(size_t expected);
    ~DestClaims();
    DestClaims(const DestClaims &) = delete;
    DestClaims &operator=(const DestClaims &) = delete;

    bool ok() const { return slots_ != nullptr && entries_ != nullptr; }
    // dest's hash, for claim; the slot where its probe starts, anywhere in a
    // large table, is fetched meanwhile.
    uint32_t fetch(const RuleDest &dest) const;
    // Claims dest (hash from fetch) for instance unless another one did:
    // *owner is the instance that holds it then (left alone for a shared one,
    // which any may use). False when the key cannot be kept (no memory).
    bool claim(const RuleDest &dest, uint32_t hash, int32_t instance, int32_t *owner);

private:
    // The hash beside the entry: a probe past other keys reads no entry.
    struct Slot {
        uint32_t hash;
        uint32_t entry;  // index + 1, 0 for a free slot
    };
    struct Entry {
        int32_t instance;
        DestKind kind;
        size_t offset;  // of the key in keys_
        size_t length;
    };
    size_t capacity_ = 16;
    Slot *slots_ = nullptr;
    Entry *entries_ = nullptr;
    size_t count_ = 0;
    size_t expected_;
    char *keys_ = nullptr;
    size_t keysLength_ = 0;
    size_t keysSize_ = 0;
};

}  // namespace sl
