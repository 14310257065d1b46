// The address that `serve --http [ADDR:]PORT` binds.
#pragma once

#include <optional>
#include <string>

namespace slhost::web {

struct HttpAddress {
    std::string host;  // dotted IPv4
    int port = 0;      // 0: any free port
};

// "8080" binds 127.0.0.1; any other address has to be written out
// ("0.0.0.0:8080", "192.0.2.1:8080"). Nullopt with the reason in error.
std::optional<HttpAddress> parseHttpAddress(const std::string &text, std::string *error);

bool isLoopback(const std::string &host);

}  // namespace slhost::web
