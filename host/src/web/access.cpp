/*
 * Makes the page's token and decides for each request whether it is allowed. AccessPolicy::check
 * runs its tests in a fixed order: the Host, the method, a token from the cookie or the page
 * address, and for state-changing methods also the origin and the token header. The first failing
 * test sets the status and message; a default verdict, with status 0, lets the request through.
 */
#include "web/access.h"

#include <sys/random.h>

#include <cstdio>

namespace slhost::web {

std::string makeToken() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop goes on after the bytes already
    // filled.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    std::string token;
    char hex[3];
    for (unsigned char b : bytes) {
        snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

bool sameSecret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    // Differences are gathered over the full length instead of returning at the first one; only
    // unequal lengths end early.
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string cookieValue(const std::string &header, const std::string &name) {
    size_t pos = 0;
    while (pos < header.size()) {
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';')) ++pos;
        const size_t end = header.find(';', pos);
        const std::string pair = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Split at the first '=', so the value may contain '=' itself.
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return "";
}

bool changesState(const std::string &method) {
    return method == "POST" || method == "PUT" || method == "DELETE";
}

bool AccessPolicy::answersAs(const std::string &host) const {
    for (const std::string &h : hosts_) {
        if (host == h) return true;
    }
    return false;
}

AccessVerdict AccessPolicy::check(const AccessRequest &r) const {
    if (!answersAs(r.host)) {
        std::string names;
        for (const std::string &h : hosts_) names += (names.empty() ? "http://" : ", http://") + h + "/";
        return {403, "this page answers only as " + names};
    }
    if (r.method != "GET" && r.method != "HEAD" && !changesState(r.method)) return {405, "method not allowed"};
    const std::string cookie = cookieValue(r.cookie, kTokenCookie);
    // Two empty strings compare equal, so an empty cookie or query token is ruled out before the
    // comparison.
    const bool tokenGiven = (!cookie.empty() && sameSecret(cookie, token_)) ||
                            (r.pageAddress && !r.queryToken.empty() && sameSecret(r.queryToken, token_));
    if (!tokenGiven) {
        return {403, "no valid token: open the address that slhost serve printed (it ends in ?token=...)"};
    }
    if (changesState(r.method)) {
        if (!r.origin.empty() && (r.origin.rfind("http://", 0) != 0 || !answersAs(r.origin.substr(7)))) {
            return {403, "a change from another origin is refused"};
        }
        if (!sameSecret(r.headerToken, token_)) return {403, "a change needs the token in its X-Slhost-Token header"};
    }
    return {};
}

}  // namespace slhost::web
