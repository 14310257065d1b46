/*
 * Carries messages over a stream socket as a big-endian 32-bit field count, then each field as its
 * length and bytes. readMessage waits on the descriptor for a whole message, while parseMessage
 * judges bytes already gathered and says whether more are needed. Replies travel as ordinary
 * messages, converted by encodeReply and decodeReply.
 */
#include "protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace slhost {

namespace {

// A stream may hand over fewer bytes than asked, so this loops. End of stream before len bytes is
// a failure, with buf partly filled.
bool readAll(int fd, void *buf, size_t len) {
    auto *p = static_cast<char *>(buf);
    while (len > 0) {
        const ssize_t got = read(fd, p, len);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        len -= static_cast<size_t>(got);
    }
    return true;
}

// On failure part of the data may already be sent, so the stream may no longer be at a message
// boundary.
bool writeAll(int fd, const void *buf, size_t len) {
    const auto *p = static_cast<const char *>(buf);
    while (len > 0) {
        // MSG_NOSIGNAL: a client that hung up must not end the service.
        const ssize_t put = send(fd, p, len, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        len -= static_cast<size_t>(put);
    }
    return true;
}

bool readU32(int fd, uint32_t &v) {
    unsigned char b[4];
    if (!readAll(fd, b, 4)) return false;
    v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return true;
}

void putU32(std::string &out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

}  // namespace

bool readMessage(int fd, Message &msg) {
    msg.clear();
    uint32_t count = 0;
    if (!readU32(fd, count) || count > kMaxFields) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = 0;
        // Checked before the buffer is made, so a corrupt prefix cannot demand up to 4 GiB.
        if (!readU32(fd, len) || len > kMaxFieldBytes) return false;
        std::string field(len, '\0');
        if (len > 0 && !readAll(fd, field.data(), len)) return false;
        msg.push_back(std::move(field));
    }
    return true;
}

namespace {
uint32_t u32At(const std::string &bytes, size_t at) {
    // Going through unsigned char matters: where char is signed, 0xFF would widen to 0xFFFFFFFF
    // and swamp the other bytes.
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}
}  // namespace

// Starts from the first byte on each call, so the caller passes everything received so far. One
// field "ab" takes 4 + 4 + 2 = 10 bytes: 9 are incomplete, 11 malformed. out stays empty unless
// the message is complete.
Parse parseMessage(const std::string &bytes, Message &out, size_t limit) {
    out.clear();
    Message msg;
    if (bytes.size() > limit) return Parse::kMalformed;
    if (bytes.size() < 4) return Parse::kIncomplete;
    const uint32_t count = u32At(bytes, 0);
    if (count > kMaxFields) return Parse::kMalformed;
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes.size() < at + 4) return Parse::kIncomplete;
        const uint32_t len = u32At(bytes, at);
        at += 4;
        if (len > kMaxFieldBytes || len > limit) return Parse::kMalformed;
        if (bytes.size() < at + len) return Parse::kIncomplete;
        msg.push_back(bytes.substr(at, len));
        at += len;
    }
    // A client sends one request and waits: bytes after it are no request.
    if (bytes.size() != at) return Parse::kMalformed;
    out = std::move(msg);
    return Parse::kComplete;
}

std::string encodeMessage(const Message &msg) {
    std::string out;
    putU32(out, static_cast<uint32_t>(msg.size()));
    for (const std::string &field : msg) {
        putU32(out, static_cast<uint32_t>(field.size()));
        out += field;
    }
    return out;
}

bool writeMessage(int fd, const Message &msg) {
    // encodeMessage does not enforce the limits, so they are checked here, before anything is
    // sent; readMessage would refuse such a message.
    if (msg.size() > kMaxFields) return false;
    for (const std::string &field : msg) {
        if (field.size() > kMaxFieldBytes) return false;
    }
    const std::string out = encodeMessage(msg);
    return writeAll(fd, out.data(), out.size());
}

Message encodeReply(const Reply &reply) {
    return {std::to_string(reply.exitCode), reply.out, reply.err, reply.json.is_null() ? "" : jsonText(reply.json)};
}

bool decodeReply(const Message &msg, Reply &reply) {
    // Three fields are accepted as a reply without JSON. An empty code must be refused here, since
    // strtol would leave end at the terminator and yield 0.
    if ((msg.size() != 3 && msg.size() != 4) || msg[0].empty()) return false;
    char *end = nullptr;
    const long code = strtol(msg[0].c_str(), &end, 10);
    if (*end != '\0') return false;
    reply.exitCode = static_cast<int>(code);
    reply.out = msg[1];
    reply.err = msg[2];
    reply.json = nullptr;
    if (msg.size() == 4 && !msg[3].empty()) {
        reply.json = parseJson(msg[3]);
        if (reply.json.is_discarded()) return false;
    }
    return true;
}

}  // namespace slhost
