// The commands other than serve: one request to the running service.
#pragma once

#include <string>

#include "protocol.h"

namespace slhost {

// Sends the request, prints the reply, returns the exit code.
int runClient(const std::string &runtimeDir, const Message &request);

// list and show: through the service when one runs, else straight from the
// database and the sandbox's file (read only).
int runOffline(const std::string &stateDir, const std::string &runtimeDir, const Message &request);

struct SendOptions {
    bool kernel = false;
    std::string priority;  // FACILITY.LEVEL; default user.notice, kern.notice with kernel
    std::string tag;       // default "slhost" on the log socket, none in the kernel log
    std::string text;      // a kernel line that starts with "<N>" keeps its own level
};
// One message into the sandbox's log socket (/dev/log inside) or its kernel
// log; never waits for a reader.
int runSend(const std::string &stateDir, const SendOptions &options);

struct LiveOptions {
    int rule = 0;
    long count = 0;       // end after this many messages; 0: no limit
    double timeout = 0;   // end after this many seconds; 0: no limit
};

// Watches a rule's messages, one line each on standard output, until Ctrl-C,
// the count, the time limit or the service's end. Exit code 0 when it ended
// by Ctrl-C, by the count, or by the time limit without a count; 1 when the
// view was refused or the time ran out before the count was reached; 2 when
// no service answered or the service ended the view.
int runLive(const std::string &runtimeDir, const LiveOptions &options);

}  // namespace slhost
