// The wire between slhost's clients and its service, over a Unix stream socket,
// one request and one reply per connection.
//
// A message is a list of text fields:
//   u32 field count, then per field: u32 length and that many bytes.
// Numbers are big-endian. A request's first field is the command ("init",
// "stop", "add", "set", "del", "list", "show", "live", "log", "shutdown"),
// the rest its arguments as typed. A reply has four fields: the exit code as
// decimal text, the text for standard output, the text for standard error,
// and the answer's JSON as text (empty when it has none); a reply of the
// first three alone still decodes.
//
// Exit codes and the reply's JSON: reply.h.
#pragma once

#include <string>
#include <vector>

#include "reply.h"

namespace slhost {

using Message = std::vector<std::string>;

constexpr size_t kMaxFields = 256;
constexpr size_t kMaxFieldBytes = 4u << 20;
// A whole request: more is refused unread.
constexpr size_t kMaxRequestBytes = 64u << 10;

// False on a short read, an oversized message or an I/O error.
bool readMessage(int fd, Message &msg);

// How far a message that arrives in pieces has come.
enum class Parse { kIncomplete, kComplete, kMalformed };
// Looks at the bytes received so far: kComplete with msg filled when they
// hold one whole message (and nothing after it), kMalformed when they can
// never become one within the limits (limit: the largest whole message).
Parse parseMessage(const std::string &bytes, Message &msg, size_t limit = kMaxRequestBytes);
std::string encodeMessage(const Message &msg);
bool writeMessage(int fd, const Message &msg);

Message encodeReply(const Reply &reply);
bool decodeReply(const Message &msg, Reply &reply);

}  // namespace slhost
