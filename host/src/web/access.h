// Who may use the page: the token the service made at its start, the bound
// address as Host (no DNS rebinding), and for a change the token in a header
// from our own origin (no cross-site request can change rules).
#pragma once

#include <string>
#include <vector>

namespace slhost::web {

inline constexpr char kTokenCookie[] = "slhost_token";
inline constexpr char kTokenHeader[] = "X-Slhost-Token";

// 32 hex digits from the kernel's random source; empty when it gives none.
std::string makeToken();

// Equal texts, in a time that does not depend on where they differ.
bool sameSecret(const std::string &a, const std::string &b);

// The value of a cookie in a Cookie header; empty when it is not there.
std::string cookieValue(const std::string &cookieHeader, const std::string &name);

struct AccessRequest {
    std::string method;
    std::string host;         // Host header
    std::string cookie;       // Cookie header
    std::string headerToken;  // X-Slhost-Token
    std::string queryToken;   // ?token=, taken only by the page's address
    std::string origin;       // Origin header, when the browser sent one
    bool pageAddress = false; // GET / (where the printed address leads)
};

struct AccessVerdict {
    int status = 0;  // 0: allowed; else the HTTP status of the refusal
    std::string message;
};

class AccessPolicy {
public:
    // hosts: the "HOST:PORT" texts the page answers as (the Host header); the
    // first is the one the printed address uses.
    AccessPolicy(std::string token, std::vector<std::string> hosts)
        : token_(std::move(token)), hosts_(std::move(hosts)) {}
    AccessPolicy(std::string token, std::string boundHostPort)
        : AccessPolicy(std::move(token), std::vector<std::string>{std::move(boundHostPort)}) {}
    AccessVerdict check(const AccessRequest &request) const;
    const std::string &token() const { return token_; }
    const std::string &bound() const { return hosts_.front(); }
    const std::vector<std::string> &hosts() const { return hosts_; }

private:
    bool answersAs(const std::string &host) const;
    std::string token_;
    std::vector<std::string> hosts_;  // "127.0.0.1:8080"
};

bool changesState(const std::string &method);

}  // namespace slhost::web
