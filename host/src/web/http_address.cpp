/*
 * Parses the --http argument and works out under which HOST:PORT texts the page answers.
 * parseHttpAddress checks the port first, then the address; error has to point to a string, since
 * each refusal is written there. pageHosts takes the address list as a parameter, in the form
 * machineAddresses returns, and does no system lookup itself.
 */
#include "web/http_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>

namespace slhost::web {

namespace {

std::optional<int> portOf(const std::string &text) {
    // At most five digits keep atoi within int; 99999 still gets that far and then fails the range
    // check.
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
    // "8080" has no colon and gets the default; ":8080" yields an empty host, which inet_pton
    // refuses below.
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

std::vector<std::string> machineAddresses() {
    std::vector<std::string> out;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0) return out;
    for (const ifaddrs *a = all; a != nullptr; a = a->ifa_next) {
        // An interface can come without an address, so the pointer is tested before its family is
        // read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) out.emplace_back(text);
    }
    freeifaddrs(all);
    return out;
}

std::vector<std::string> pageHosts(const std::string &host, int port, const std::vector<std::string> &addresses,
                                   const std::vector<std::string> &names) {
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> out;
    const auto add = [&](const std::string &h) {
        for (const std::string &o : out) {
            if (o == h + suffix) return;
        }
        out.push_back(h + suffix);
    };
    if (host == "0.0.0.0") {
        for (const std::string &a : addresses) {
            if (!isLoopback(a)) add(a);
        }
        for (const std::string &a : addresses) add(a);
        if (out.empty()) add("127.0.0.1");
    } else {
        add(host);
    }
    for (const std::string &n : names) add(n);
    return out;
}

}  // namespace slhost::web
