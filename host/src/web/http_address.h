// The address that `serve --http [ADDR:]PORT` binds.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace slhost::web {

struct HttpAddress {
    std::string host;  // dotted IPv4
    int port = 0;      // 0: any free port
};

// "8080" binds 127.0.0.1; any other address has to be written out
// ("0.0.0.0:8080", "192.0.2.1:8080"). Nullopt with the reason in error.
std::optional<HttpAddress> parseHttpAddress(const std::string &text, std::string *error);

bool isLoopback(const std::string &host);

// The machine's own IPv4 addresses, loopback included.
std::vector<std::string> machineAddresses();

// The "HOST:PORT" texts the page answers as, bound to host on port: the
// address itself, or for 0.0.0.0 each of the machine's addresses; and each
// of the names given. The first is the one to print: for 0.0.0.0 an address
// that another machine can open (loopback only where there is none).
std::vector<std::string> pageHosts(const std::string &host, int port, const std::vector<std::string> &addresses,
                                   const std::vector<std::string> &names);

}  // namespace slhost::web
