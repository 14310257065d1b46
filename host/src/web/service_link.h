// The page's road to the module: the service's own socket, so that every
// request from the page waits its turn with the command line's, one at a time.
#pragma once

#include <string>

#include "protocol.h"

namespace slhost::web {

class ServiceLink {
public:
    explicit ServiceLink(std::string socketPath) : path_(std::move(socketPath)) {}
    // One request, one reply; a reply with exit code 2 and a reason when the
    // service gave none.
    Reply ask(const Message &request) const;
    // A connected socket with the request sent, or -1 (error says why).
    int open(const Message &request, std::string *error) const;

private:
    std::string path_;
};

}  // namespace slhost::web
