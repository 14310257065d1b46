// The page's answers over plain HTTP from `slhost serve --http`: every answer,
// refusals included, carries the headers that keep a browser from running,
// sniffing or caching anything but the page's own files, and the token's
// cookie is sent only to the page's own site. In the sandbox, as
// sandboxed_service.h runs it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <map>

#include "sandboxed_service.h"
#include "web/access.h"

namespace {

using namespace slhosttest;

// Status 0 with no headers and no body is what a failed ask returns, so a caller's check of the
// status fails too. The map keeps a repeated header's values apart.
struct HttpAnswer {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    // An absent header reads as the empty text, which is how the test of the cookie checks that
    // none was set. The name must be given in lower case, as the map's keys are.
    std::string header(const std::string &name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

std::string lower(std::string s) {
    // The cast comes first because tolower is undefined for a negative char, which a byte above
    // 0x7f can be.
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// One request on a connection of its own, read to its end.
HttpAnswer httpAsk(int port, const std::string &method, const std::string &target, const std::string &cookie,
                   const std::vector<std::string> &headers, const std::string &body) {
    HttpAnswer a;
    const slsys::Fd owner(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = owner.get();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        return a;
    }
    // "Connection: close" asks the server to close after its answer, so the read loop below can
    // take the end of the stream as the end of the body instead of waiting out its timeout.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    for (const std::string &h : headers) request += h + "\r\n";
    // A request other than GET always states its body's length, even 0, so the server knows where
    // the form ends.
    if (method != "GET") {
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string raw;
    char buf[4096];
    // Reading stops at the end of the stream, at an error, or after 10 seconds without a byte. The
    // limit is for each wait, not for the whole answer, and the check below judges whatever came.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) break;
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        raw.append(buf, static_cast<size_t>(got));
    }
    const size_t end = raw.find("\r\n\r\n");
    // "HTTP/1.1 " is 9 characters, so the status digits start at offset 9: for "HTTP/1.1 303 See
    // Other" atoi reads 303 and stops at the space.
    if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) {
        ADD_FAILURE() << "no HTTP answer to " << target << ": " << raw;
        return a;
    }
    a.status = atoi(raw.c_str() + 9);
    std::istringstream head(raw.substr(0, end));
    std::string line;
    // The status line is read already and holds no header, so it is dropped here.
    std::getline(head, line);
    while (std::getline(head, line)) {
        // getline cuts at the line feed only, which leaves the carriage return. The last header
        // has none, since the head was cut before the blank line's first one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Only the first colon splits, so a value may hold more of them. "X-Content-Type-Options:
        // nosniff" has its colon at 22; value starts at 23 and moves past the space to 24.
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        a.headers.emplace(lower(line.substr(0, colon)), line.substr(value));
    }
    a.body = raw.substr(end + 4);
    return a;
}

HttpAnswer httpGet(int port, const std::string &target, const std::string &cookie = "") {
    return httpAsk(port, "GET", target, cookie, {}, "");
}

class Page : public Sandboxed {
protected:
    void SetUp() override {
        Sandboxed::SetUp();
        // A skip or a fatal failure in the base's SetUp returns only from that function, so it has
        // to be asked for here before a service is started.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(serve({}, {"--http", "0"})) << slurp(dir + "/serve.err");
        // "slhost: page at http://127.0.0.1:PORT/?token=TOKEN", said after the service's ready line.
        const std::string lead = "slhost: page at http://127.0.0.1:";
        // The wait is for the line's newline as well as its lead: a line only half written could
        // give a cut port or token.
        ASSERT_TRUE(waitFor([&] {
            const std::string text = slurp(dir + "/serve.out");
            const size_t line = text.find(lead);
            return line != std::string::npos && text.find('\n', line) != std::string::npos;
        })) << slurp(dir + "/serve.out") << slurp(dir + "/serve.err");
        const std::string out = slurp(dir + "/serve.out");
        const size_t at = out.find(lead);
        ASSERT_NE(at, std::string::npos) << out;
        // atoi stops at the slash after the port.
        port = atoi(out.c_str() + at + lead.size());
        const size_t t = out.find("?token=", at);
        ASSERT_NE(t, std::string::npos) << out;
        // The 7 is the length of "?token=". The token runs from there up to the newline, which the
        // wait above has made sure of.
        token = out.substr(t + 7, out.find('\n', t) - t - 7);
        ASSERT_GT(port, 0) << out;
        ASSERT_FALSE(token.empty()) << out;
        ASSERT_EQ(slhost({"init"}).code, 0);
    }
    int port = 0;
    std::string token;
};

TEST_F(Page, EveryAnswerCarriesTheSecurityHeadersAndTheCookieStaysOnItsSite) {
    const std::string cookie = "slhost_token=" + token;
    struct Case {
        const char *target;
        bool withCookie;
        int status;
    };
    const Case cases[] = {
        {"/?token=", false, 303},  // the printed address: the token into the cookie
        {"/api/rules?token=", false, 403},  // only the page's own address takes it there
        {"/page.js?token=", false, 403},
        {"/", true, 200},
        {"/page.js", true, 200},
        {"/live_rows.js", true, 200},  // a module that the start module imports
        {"/style.css", true, 200},
        {"/api/rules", true, 200},
        {"/api/status", true, 200},
        {"/", false, 403},
        {"/api/rules", false, 403},
        {"/no-such-page", true, 404},
    };
    for (const Case &c : cases) {
        std::string target = c.target;
        // The token is known only once the service runs, so targets ending in "token=" are
        // completed here. The size is checked first because size() - 6 would wrap around for a
        // short target such as "/".
        if (target.size() >= 6 && target.compare(target.size() - 6, 6, "token=") == 0) target += token;
        SCOPED_TRACE(target);
        const HttpAnswer a = httpGet(port, target, c.withCookie ? cookie : "");
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(a.header("cache-control"), "no-store");
        EXPECT_EQ(a.header("referrer-policy"), "no-referrer");
        const std::string csp = a.header("content-security-policy");
        for (const char *directive : {"default-src 'none'", "script-src 'self'", "style-src 'self'",
                                      "connect-src 'self'", "base-uri 'none'", "form-action 'none'",
                                      "frame-ancestors 'none'"}) {
            EXPECT_TRUE(holds(csp, directive)) << directive << " in \"" << csp << "\"";
        }
        // One word covers every such source, 'unsafe-inline' and 'unsafe-eval' alike.
        EXPECT_FALSE(holds(csp, "unsafe")) << csp;
        // A browser runs a module only when it comes as JavaScript.
        const std::string t = c.target;
        if (c.status == 200 && t.size() > 3 && t.compare(t.size() - 3, 3, ".js") == 0) {
            EXPECT_EQ(a.header("content-type"), "text/javascript; charset=utf-8");
        }
        if (c.status == 303) {
            const std::string set = a.header("set-cookie");
            // rfind from position 0 matches only at the start, and the semicolon ends the value,
            // so a longer token does not pass.
            EXPECT_EQ(set.rfind(cookie + ";", 0), 0u) << set;
            EXPECT_TRUE(holds(set, "; SameSite=Strict")) << set;
            EXPECT_TRUE(holds(set, "; HttpOnly")) << set;
            EXPECT_TRUE(holds(set, "; Path=/")) << set;
        } else {
            // An answer that refuses a request must not hand out the cookie, even when the address
            // held the right token.
            EXPECT_EQ(a.header("set-cookie"), "");
        }
    }
}

// The socket a page's live view listens on is its user's only, as the
// command line's is: nobody else feeds the view forged lines.
TEST_F(Page, ALiveViewsSocketIsItsUsersOnly) {
    const std::string tmp = layout->hostPath("/tmp");
    // Maps each socket's name to its mode. A directory that cannot be opened gives an empty map.
    const auto sockets = [&tmp] {
        std::map<std::string, mode_t> found;
        DIR *d = opendir(tmp.c_str());
        for (dirent *e = d == nullptr ? nullptr : readdir(d); e != nullptr; e = readdir(d)) {
            struct stat st{};
            const std::string path = tmp + "/" + e->d_name;
            // lstat does not follow links, so a link to a socket is not counted. The mask 07777
            // keeps the set-id and sticky bits, so the comparison with 0600 is exact.
            if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) found[e->d_name] = st.st_mode & 07777;
        }
        if (d != nullptr) closedir(d);
        return found;
    };
    // Sockets already there are noted first, so that only those that appear with the request are
    // judged.
    const std::map<std::string, mode_t> before = sockets();
    const HttpAnswer a = httpAsk(port, "POST", "/api/views", "slhost_token=" + token,
                                 {std::string(slhost::web::kTokenHeader) + ": " + token}, "rule=1");
    ASSERT_EQ(a.status, 200) << a.body;
    size_t views = 0;
    for (const auto &[name, mode] : sockets()) {
        if (before.count(name) != 0) continue;
        ++views;
        EXPECT_EQ(mode, 0600u) << name;
    }
    // Without this count the loop would pass when no new socket was found at all.
    EXPECT_EQ(views, 1u) << "the view's socket in " << tmp;
}

// A filter with quotes comes out of the page's API as the JSON value it is.
TEST_F(Page, RulesOfTheApiAreJson) {
    const std::string filter = "say \"hi\" \\ back";
    ASSERT_EQ(slhost({"add", "Name=quoted.log", "FilterText=" + filter}).code, 0);
    const HttpAnswer a = httpGet(port, "/api/rules", "slhost_token=" + token);
    ASSERT_EQ(a.status, 200) << a.body;
    // parse throws on text that is not JSON, which fails the test.
    const nlohmann::json rules = nlohmann::json::parse(a.body);
    bool found = false;
    // {"rules":[{"n":2,"values":{"FilterText":...}}]}
    for (const auto &rule : rules.at("rules")) {
        if (rule.at("n").get<int>() != 2) continue;
        found = true;
        EXPECT_EQ(rule.at("values").at("FilterText").get<std::string>(), filter) << a.body;
    }
    // An answer without rule 2 would otherwise skip every comparison and pass.
    EXPECT_TRUE(found) << a.body;
}

}  // namespace
