// The frames between slhost and the module shim, one format both ways
// (docs/host-service.md). A frame is an 8-byte header, 'S' 'H', the version,
// the kind, the payload's length as a big-endian u32, then the payload: u32
// numbers big-endian, texts as a u32 length and their bytes. Nothing in it
// depends on either side's byte order or word size.
//
// Used by the shim (libc only, no C++ runtime) and by the host side alike, so
// this header holds no exceptions, no allocation and no standard library
// beyond libc.
#pragma once

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "help_objlist.h"

namespace shimframe {

constexpr uint8_t kMagic0 = 'S';
constexpr uint8_t kMagic1 = 'H';
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderBytes = 8;
// Far above any request the module handles; a length beyond it is a fault.
constexpr uint32_t kMaxPayload = 1u << 20;
constexpr size_t kFrameBytes = kHeaderBytes + kMaxPayload;
// Captured module output per reply, each stream; the rest is cut.
constexpr size_t kMaxOutput = 256u * 1024u;

// The shim reads its requests on fd 3 and writes on fd 4; 0, 1 and 2 are its
// caller's, so that what the module starts inherits them as in process.
constexpr int kShimIn = 3;
constexpr int kShimOut = 4;

enum Kind : uint8_t {
    kHello = 1,      // shim: loaded; its architecture and the descriptor
    kRequest = 2,    // host: one request
    kLogAsk = 3,     // shim: the module called getLogSetting
    kLogAnswer = 4,  // host
    kDbAsk = 5,      // shim: the module called getFromDb
    kDbAnswer = 6,   // host
    kReply = 7,      // shim: status, object list, the module's output
    kFailure = 8     // shim: cannot go on, and why
};

inline bool knownKind(uint8_t kind) { return kind >= kHello && kind <= kFailure; }

inline void putU32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t getU32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Null for a good header (kind and length filled in), else why not.
inline const char *headerFault(const uint8_t *h, uint8_t *kind, uint32_t *length) {
    if (h[0] != kMagic0 || h[1] != kMagic1) return "not a frame: bad magic bytes";
    if (h[2] != kVersion) return "frame version is not 1";
    if (!knownKind(h[3])) return "unknown frame kind";
    const uint32_t n = getU32(h + 4);
    if (n > kMaxPayload) return "frame longer than the 1 MiB limit";
    *kind = h[3];
    *length = n;
    return nullptr;
}

// Builds one frame in a buffer of kFrameBytes; an overflow fails the frame.
class Writer {
public:
    Writer(uint8_t *buf, uint8_t kind) : buf_(buf) {
        buf_[0] = kMagic0;
        buf_[1] = kMagic1;
        buf_[2] = kVersion;
        buf_[3] = kind;
    }
    void u32(uint32_t v) {
        if (!room(4)) return;
        putU32(buf_ + len_, v);
        len_ += 4;
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void text(const char *s, size_t n) {
        u32(static_cast<uint32_t>(n));
        if (!room(n)) return;
        memcpy(buf_ + len_, s, n);
        len_ += n;
    }
    void text(const char *s) { text(s, strlen(s)); }
    bool ok() const { return ok_; }
    // The whole frame's length with its header filled in, or 0 on overflow.
    size_t finish() {
        if (!ok_) return 0;
        putU32(buf_ + 4, static_cast<uint32_t>(len_ - kHeaderBytes));
        return len_;
    }

private:
    bool room(size_t n) {
        if (ok_ && len_ + n <= kFrameBytes) return true;
        ok_ = false;
        return false;
    }
    uint8_t *buf_;
    size_t len_ = kHeaderBytes;
    bool ok_ = true;
};

// Reads a payload; any read past its end, or a text that does not fit its
// array, fails the frame for good.
class Reader {
public:
    Reader(const uint8_t *payload, size_t len) : p_(payload), len_(len) {}
    uint32_t u32() {
        if (!have(4)) return 0;
        const uint32_t v = getU32(p_ + at_);
        at_ += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // A text into a fixed array of cap bytes, NUL-terminated: it must fit.
    bool text(char *dst, size_t cap) {
        const char *s = nullptr;
        size_t n = 0;
        if (!view(&s, &n)) return false;
        if (n >= cap || memchr(s, '\0', n) != nullptr) return fail();
        memcpy(dst, s, n);
        dst[n] = '\0';
        return true;
    }
    // A text where it lies in the payload.
    bool view(const char **s, size_t *n) {
        const uint32_t len = u32();
        if (!have(len)) return false;
        *s = reinterpret_cast<const char *>(p_ + at_);
        *n = len;
        at_ += len;
        return true;
    }
    bool fail() {
        ok_ = false;
        return false;
    }
    bool ok() const { return ok_; }
    // Read whole: nothing left over.
    bool done() const { return ok_ && at_ == len_; }

private:
    bool have(size_t n) {
        if (ok_ && n <= len_ - at_) return true;
        ok_ = false;
        return false;
    }
    const uint8_t *p_;
    size_t len_;
    size_t at_ = 0;
    bool ok_ = true;
};

// --- Object lists: what a request carries and what the module leaves -----

template <typename Record>
Record *recordOf(HelpLink *link) {
    char *start = reinterpret_cast<char *>(link) - offsetof(Record, link);
    return static_cast<Record *>(static_cast<void *>(start));
}

// The head's errorCode, then each object with its parameters.
inline void writeObjList(Writer &w, ObjRecord *head) {
    w.u32(head->errorCode);
    uint32_t count = 0;
    for (HelpLink *at = head->link.next; at != &head->link; at = at->next) ++count;
    w.u32(count);
    for (HelpLink *at = head->link.next; at != &head->link; at = at->next) {
        ObjRecord *obj = recordOf<ObjRecord>(at);
        w.text(obj->name, strnlen(obj->name, sizeof obj->name));
        w.u32(obj->errorCode);
        w.u32(obj->operation);
        uint32_t params = 0;
        HelpLink *anchor = &obj->params;
        for (HelpLink *p = anchor->next; p != nullptr && p != anchor; p = p->next) ++params;
        w.u32(params);
        for (HelpLink *p = anchor->next; p != nullptr && p != anchor; p = p->next) {
            ParamRecord *param = recordOf<ParamRecord>(p);
            w.text(param->name, strnlen(param->name, sizeof param->name));
            w.text(param->value, strnlen(param->value, sizeof param->value));
            w.u32(param->paramId);
        }
    }
}

// Appends the list's objects to head through the framework's functions and
// takes its errorCode. False on a malformed list or a failed allocation
// (*noMemory tells which).
inline bool readObjList(Reader &r, ObjRecord *head, uint16_t serviceId, bool *noMemory) {
    *noMemory = false;
    const uint32_t headCode = r.u32();
    const uint32_t count = r.u32();
    if (!r.ok() || headCode > 0xFFFFu) return r.fail();
    for (uint32_t i = 0; i < count; ++i) {
        char name[sizeof(ObjRecord::name)];
        if (!r.text(name, sizeof name)) return false;
        const uint32_t code = r.u32();
        const uint32_t operation = r.u32();
        const uint32_t params = r.u32();
        if (!r.ok() || code > 0xFFFFu) return r.fail();
        ObjRecord *obj = help_addObjList(head, name, serviceId, 0, HELP_LIST_KIND, 0);
        if (obj == nullptr) {
            *noMemory = true;
            return false;
        }
        obj->errorCode = static_cast<uint16_t>(code);
        obj->operation = operation;
        for (uint32_t j = 0; j < params; ++j) {
            char pname[sizeof(ParamRecord::name)];
            char value[sizeof(ParamRecord::value)];
            if (!r.text(pname, sizeof pname) || !r.text(value, sizeof value)) return false;
            const uint32_t id = r.u32();
            if (!r.ok() || id > 0xFFFFu) return r.fail();
            ParamRecord *param = help_addParamList(obj, pname, 0, value, 0);
            if (param == nullptr) {
                *noMemory = true;
                return false;
            }
            param->paramId = static_cast<uint16_t>(id);
        }
    }
    head->errorCode = static_cast<uint16_t>(headCode);
    return true;
}

// A notification's parameters, walked from the head record's link.
inline void writeParamList(Writer &w, ParamRecord *head) {
    uint32_t count = 0;
    for (HelpLink *at = head->link.next; at != &head->link; at = at->next) ++count;
    w.u32(count);
    for (HelpLink *at = head->link.next; at != &head->link; at = at->next) {
        ParamRecord *param = recordOf<ParamRecord>(at);
        w.text(param->name, strnlen(param->name, sizeof param->name));
        w.text(param->value, strnlen(param->value, sizeof param->value));
        w.u32(param->paramId);
    }
}

// --- The pipe ----------------------------------------------------------------

inline long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly n bytes; each wait for more is at most stallMs (-1: none).
// Null, or why not; *closed when the pipe ended before the first byte.
inline const char *readExact(int fd, uint8_t *p, size_t n, int stallMs, bool *closed) {
    size_t got = 0;
    while (got < n) {
        struct pollfd pfd = {fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, stallMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return "cannot wait on the pipe";
        }
        if (ready == 0) return "read stalled past its deadline";
        const ssize_t r = read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return "cannot read the pipe";
        }
        if (r == 0) {
            if (got == 0) *closed = true;
            return "pipe closed in the middle of a frame";
        }
        got += static_cast<size_t>(r);
    }
    return nullptr;
}

// One frame into buf (kFrameBytes). The first byte may take firstWaitMs (-1:
// without limit); every later wait stallMs. Null, or why not; *closed when the
// pipe ended cleanly between frames.
inline const char *readFrame(int fd, uint8_t *buf, int firstWaitMs, int stallMs, uint8_t *kind,
                             uint32_t *length, bool *closed) {
    *closed = false;
    bool endedAtFirst = false;
    const char *fault = readExact(fd, buf, 1, firstWaitMs, &endedAtFirst);
    if (fault != nullptr) {
        *closed = endedAtFirst;
        return endedAtFirst ? "pipe closed" : fault;
    }
    bool ignored = false;
    fault = readExact(fd, buf + 1, kHeaderBytes - 1, stallMs, &ignored);
    if (fault != nullptr) return ignored ? "pipe closed in the middle of a frame" : fault;
    fault = headerFault(buf, kind, length);
    if (fault != nullptr) return fault;
    fault = readExact(fd, buf + kHeaderBytes, *length, stallMs, &ignored);
    if (fault != nullptr) return ignored ? "pipe closed in the middle of a frame" : fault;
    return nullptr;
}

// A socket's far end gone is an error here, not a SIGPIPE.
inline const char *writeAll(int fd, const uint8_t *p, size_t n) {
    bool socket = true;
    while (n > 0) {
        ssize_t w = socket ? send(fd, p, n, MSG_NOSIGNAL) : write(fd, p, n);
        if (w < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (w < 0) {
            if (errno == EINTR) continue;
            return "cannot write the pipe";
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return nullptr;
}

}  // namespace shimframe
