// The wire between slhost's clients and its service, over a Unix stream socket,
// one request and one reply per connection.
//
// A message is a list of text fields:
//   u32 field count, then per field: u32 length and that many bytes.
// Numbers are big-endian. A request's first field is the command ("init",
// "stop", "add", "set", "del", "list", "show", "live", "log", "shutdown"),
// the rest its arguments as typed. A reply has three fields: the exit code as
// decimal text, the text for standard output, the text for standard error.
#pragma once

#include <string>
#include <vector>

namespace slhost {

using Message = std::vector<std::string>;

struct Reply {
    int exitCode = 0;
    std::string out;
    std::string err;
};

constexpr size_t kMaxFields = 256;
constexpr size_t kMaxFieldBytes = 4u << 20;

// False on a short read, an oversized message or an I/O error.
bool readMessage(int fd, Message &msg);
bool writeMessage(int fd, const Message &msg);

Message encodeReply(const Reply &reply);
bool decodeReply(const Message &msg, Reply &reply);

}  // namespace slhost
