// A listening TCP socket on an IPv4 address, for the page's server.
#pragma once

#include <string>

namespace slhost::web {

struct Listening {
    int fd = -1;             // the caller's to close; -1: no socket, see error
    int port = 0;            // as bound (port 0 asks the kernel for one)
    std::string error;
    bool notAnAddress = false;  // host is no IPv4 address
    bool portTaken = false;     // another program holds the port
};

Listening listenOn(const std::string &host, int port);

}  // namespace slhost::web
