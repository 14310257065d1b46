#include "web/http_address.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace slhost::web {

namespace {

std::optional<int> portOf(const std::string &text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const int port = atoi(text.c_str());
    if (port > 65535) return std::nullopt;
    return port;
}

}  // namespace

std::optional<HttpAddress> parseHttpAddress(const std::string &text, std::string *error) {
    const size_t colon = text.rfind(':');
    HttpAddress addr;
    addr.host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
    const std::optional<int> port = portOf(portText);
    if (!port) {
        *error = "--http: \"" + portText + "\" is not a port (0 to 65535; 0 picks a free one)";
        return std::nullopt;
    }
    addr.port = *port;
    if (addr.host == "localhost") addr.host = "127.0.0.1";
    in_addr parsed{};
    if (inet_pton(AF_INET, addr.host.c_str(), &parsed) != 1) {
        *error = "--http: \"" + addr.host + "\" is not an IPv4 address (write ADDR:PORT, e.g. 127.0.0.1:8080)";
        return std::nullopt;
    }
    return addr;
}

bool isLoopback(const std::string &host) {
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
    return (ntohl(parsed.s_addr) >> 24) == 127;
}

}  // namespace slhost::web
