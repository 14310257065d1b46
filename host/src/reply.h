// A request's answer, as the service gives it to every caller: the socket's
// clients and the web page alike.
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
// Fields that do not apply are left out. "errors" holds the module's error
// list as it gave it (a parameter's name, its message and its code) or the
// service's own reason for a refusal (a message, and "param" where one
// parameter is at fault); a caller reads them from here, never from the text.
//
// Exit codes, for the command line and the JSON alike: 0 applied; 1 refused
// (bad input, or a rule the module refused); 2 no service; 3 the module wrote
// the file but the daemon did not take it (refused, exited, not running, no
// answer); 4 the daemon applied it but reports the changed rule's
// destination failing ("destination" in the JSON says how).
#pragma once

#include <string>

#include "json.h"

namespace slhost {

enum ExitCode : int {
    kExitApplied = 0,
    kExitRefused = 1,
    kExitNoService = 2,
    kExitNotTaken = 3,
    kExitDestinationFailing = 4,  // applied, but the daemon reports the changed rule's destination failing
};

struct Reply {
    int exitCode = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
    Json json;        // null for commands that do not run the module
};

}  // namespace slhost
