// The wire between slhost's clients and its service, over a Unix stream socket,
// one request and one reply per connection.
//
// A message is a list of text fields:
//   u32 field count, then per field: u32 length and that many bytes.
// Numbers are big-endian. A request's first field is the command ("init",
// "stop", "add", "set", "del", "list", "show", "live", "log", "shutdown"),
// the rest its arguments as typed. A reply has four fields: the exit code as
// decimal text, the text for standard output, the text for standard error,
// and the answer as one JSON object (empty for commands that do not run the
// module); a reply of the first three alone still decodes.
//
// The JSON of a command that runs the module (init, stop, add, set, del, a
// live view's start and end):
//   {"command":"add","exit":0|1|3|4,"status":<module status>,"instance":N,
//    "errors":[{"param":"Name","message":"...","code":-224},...],
//    "verdict":{"state":"started"|"applied"|"refused"|"exited"|"not-running"|
//               "no-answer"|"none","reason":"...","file":"...","line":N,
//               "column":N,"exit_status":N,"time":"ISO-8601"},
//    "destination":{"state":"delivering"|"failing"|"unused"|"unknown",
//                   "destination":"d_2_app.log","target":"...","reason":"...",
//                   "since":"ISO-8601","until":"ISO-8601",
//                   "counters":{"matched":N,"written":N,"dropped":N,"queued":N}}}
// Fields that do not apply are left out.
//
// Exit codes, for the command line and the JSON alike: 0 applied; 1 refused
// (bad input, or a rule the module refused); 2 no service; 3 the module wrote
// the file but the daemon did not take it (refused, exited, not running, no
// answer); 4 the daemon applied it but reports the changed rule's
// destination failing ("destination" in the JSON says how).
#pragma once

#include <string>
#include <vector>

namespace slhost {

using Message = std::vector<std::string>;

struct Reply {
    int exitCode = 0;
    std::string out;
    std::string err;
    std::string json;
};

enum ExitCode : int {
    kExitApplied = 0,
    kExitRefused = 1,
    kExitNoService = 2,
    kExitNotTaken = 3,
    kExitDestinationFailing = 4,  // applied, but the daemon reports the changed rule's destination failing
};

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
