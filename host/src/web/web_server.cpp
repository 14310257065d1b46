#include "web/web_server.h"

#include <dlfcn.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "rule_params.h"
#include "sl_rule_params.h"
#include "web/access.h"
#include "web/daemon_counters.h"
#include "json.h"
#include "web/live_hub.h"
#include "web/rule_probe.h"
#include "web/rules_reader.h"
#include "web/service_link.h"
#include "web/web_assets.h"

namespace slhost::web {

namespace {

constexpr auto kHeartbeat = std::chrono::seconds(15);
// Between heartbeats a stream writes an empty comment this often: a write is
// how a server learns that the page has gone.
constexpr auto kProbe = std::chrono::seconds(1);
constexpr size_t kLinesPerWrite = 400;

std::string q(const std::string &s) { return slhost::jsonString(s); }

std::string urlDecode(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A form body (application/x-www-form-urlencoded), in the order given.
std::vector<std::pair<std::string, std::string>> formFields(const std::string &body) {
    std::vector<std::pair<std::string, std::string>> fields;
    size_t pos = 0;
    while (pos <= body.size() && !body.empty()) {
        const size_t amp = body.find('&', pos);
        const std::string pair = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        const size_t eq = pair.find('=');
        if (!pair.empty()) {
            fields.emplace_back(urlDecode(pair.substr(0, eq)),
                                eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1)));
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return fields;
}

std::string field(const std::vector<std::pair<std::string, std::string>> &fields, const std::string &name) {
    for (const auto &f : fields) {
        if (f.first == name) return f.second;
    }
    return "";
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.rfind("slhost: ", 0) == 0) text.erase(0, 8);
    return text;
}

// The module's errors as the service words them: "Param: message (code N)".
std::string errorsOf(const std::string &err) {
    std::string names;
    for (const RuleParam &p : ruleParams()) names += (names.empty() ? "" : "|") + std::string(p.name);
    const std::regex entry("(" + names + "): (.*?) \\(code (-?[0-9]+)\\)");
    std::string out;
    for (std::sregex_iterator it(err.begin(), err.end(), entry), end; it != end; ++it) {
        out += std::string(out.empty() ? "" : ",") + "{\"param\":" + q((*it)[1]) + ",\"message\":" + q((*it)[2]) +
               ",\"code\":" + (*it)[3].str() + "}";
    }
    return "[" + out + "]";
}

std::string replyJson(const Reply &r) {
    return "{\"exit\":" + std::to_string(r.exitCode) + ",\"out\":" + q(r.out) + ",\"err\":" + q(r.err) +
           ",\"message\":" + q(trimmed(r.exitCode == 0 ? r.out : r.err)) + ",\"errors\":" + errorsOf(r.err) +
           ",\"reply\":" + (r.json.empty() ? "null" : r.json) + "}";
}

std::string errorJson(const std::string &message) { return "{\"error\":" + q(message) + "}"; }

void sendJson(httplib::Response &res, const std::string &body, int status = 200) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

// The level keywords of the loaded module, least severe first.
std::vector<std::string> moduleLevels(const std::string &modulePath) {
    std::vector<std::string> levels;
    void *handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return levels;
    const auto *table = static_cast<const char *const *>(dlsym(handle, "log_level"));
    for (size_t i = 0; table != nullptr && i < sl::kLogLevelCount; ++i) levels.push_back(table[i]);
    dlclose(handle);
    return levels;
}

// syslog-ng-ctl's answer, read through a pipe; no shell.
bool runCommand(const std::vector<std::string> &argv, std::string *out) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buf[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The severity keyword of a live line: "$DATE $PROGRAM:$LEVEL - $MSG".
std::string severityOf(const std::string &line) {
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) return "";
    const size_t colon = line.rfind(':', dash);
    if (colon == std::string::npos) return "";
    std::string word = line.substr(colon + 1, dash - colon - 1);
    return word.size() <= 8 ? word : "";
}

bool containsFolded(const std::string &text, const std::string &part) {
    if (part.empty()) return true;
    auto fold = [](unsigned char c) { return static_cast<char>(c < 0x80 ? tolower(c) : c); };
    std::string a;
    std::string b;
    for (unsigned char c : text) a += fold(c);
    for (unsigned char c : part) b += fold(c);
    return a.find(b) != std::string::npos;
}

}  // namespace

struct WebServer::Impl {
    explicit Impl(WebOptions o) : options(std::move(o)), link(options.serviceSocket) {}
    Reply ask(const Message &request) { return options.ask(request); }

    WebOptions options;
    ServiceLink link;
    httplib::Server server;
    std::thread thread;
    std::unique_ptr<AccessPolicy> policy;
    std::unique_ptr<LiveHub> hub;
    std::vector<std::string> levels;
    std::mutex changeMutex;  // a change and the file before and after it
    int port = 0;
    bool running = false;

    void routes();
    void change(const Message &request, httplib::Response &res);
    void rules(httplib::Response &res);
    void counters(httplib::Response &res);
    void probe(int rule, httplib::Response &res);
    void openView(const httplib::Request &req, httplib::Response &res);
    void stream(const std::string &id, const httplib::Request &req, httplib::Response &res);
    void steerView(const std::string &id, const httplib::Request &req, httplib::Response &res);
    Message assignments(const std::string &body, Message request);
};

Message WebServer::Impl::assignments(const std::string &body, Message request) {
    for (const auto &[name, value] : formFields(body)) request.push_back(name + "=" + value);
    return request;
}

void WebServer::Impl::change(const Message &request, httplib::Response &res) {
    std::lock_guard<std::mutex> lock(changeMutex);
    const Reply before = ask({"show"});
    const Reply reply = ask(request);
    const Reply after = ask({"show"});
    std::string body = replyJson(reply);
    body.pop_back();
    body += ",\"before\":" + q(before.exitCode == 0 ? before.out : "") +
            ",\"after\":" + q(after.exitCode == 0 ? after.out : "") + "}";
    sendJson(res, body, reply.exitCode == 2 ? 502 : 200);
}

void WebServer::Impl::rules(httplib::Response &res) {
    std::string error;
    const auto rows = readRules(options.dbPath, &error);
    if (!rows) return sendJson(res, errorJson(error), 500);
    std::string out = "{\"rules\":[";
    for (size_t i = 0; i < rows->size(); ++i) {
        const RuleRow &r = (*rows)[i];
        out += std::string(i == 0 ? "" : ",") + "{\"n\":" + std::to_string(r.instance) + ",\"values\":{";
        bool first = true;
        for (const auto &[name, value] : r.values) {
            out += std::string(first ? "" : ",") + q(name) + ":" + q(value);
            first = false;
        }
        out += "}}";
    }
    out += "]}";
    sendJson(res, out);
}

void WebServer::Impl::counters(httplib::Response &res) {
    std::string error;
    const auto rows = readRules(options.dbPath, &error);
    if (!rows) return sendJson(res, errorJson(error), 500);
    std::string out;
    const bool good = runCommand({options.ctlPath, "query", "get", "*", "--control=" + options.controlSocket}, &out);
    if (!good) return sendJson(res, errorJson("the daemon's counters are not available: " + trimmed(out)));
    const auto number = [](const std::optional<long long> &v) { return v ? std::to_string(*v) : "null"; };
    std::string body;
    for (const auto &[n, c] : ruleCounters(out, *rows)) {
        body += std::string(body.empty() ? "" : ",") + "\"" + std::to_string(n) + "\":{\"matched\":" + number(c.matched) +
                ",\"written\":" + number(c.written) + "}";
    }
    sendJson(res, "{\"rules\":{" + body + "}}");
}

void WebServer::Impl::probe(int rule, httplib::Response &res) {
    std::string error;
    const auto rows = readRules(options.dbPath, &error);
    if (!rows) return sendJson(res, errorJson(error), 500);
    for (const RuleRow &r : *rows) {
        if (r.instance != rule) continue;
        const ProbeResult p = probeRule(rule, r.values, levels);
        return sendJson(res, "{\"sent\":" + std::string(p.sent ? "true" : "false") +
                                 ",\"checked\":" + (p.checked ? "true" : "false") +
                                 ",\"arrived\":" + (p.arrived ? "true" : "false") + ",\"text\":" + q(p.text) +
                                 ",\"where\":" + q(p.where) + ",\"message\":" + q(p.message) +
                                 ",\"waited_ms\":" + std::to_string(p.waitedMs) + "}");
    }
    sendJson(res, errorJson("no rule " + std::to_string(rule)), 404);
}

void WebServer::Impl::openView(const httplib::Request &req, httplib::Response &res) {
    const std::string rule = field(formFields(req.body), "rule");
    if (rule.empty() || rule.size() > 7 || rule.find_first_not_of("0123456789") != std::string::npos) {
        return sendJson(res, errorJson("a live view needs a rule number"), 400);
    }
    LiveHub::Opened o = hub->open(std::stoi(rule));
    if (!o.view) return sendJson(res, errorJson(o.message), o.status);
    sendJson(res, "{\"id\":" + q(o.view->id()) + ",\"rule\":" + rule + ",\"message\":" + q(o.message) + "}");
}

void WebServer::Impl::steerView(const std::string &id, const httplib::Request &req, httplib::Response &res) {
    std::shared_ptr<LiveView> view = hub->find(id);
    if (!view) return sendJson(res, errorJson("no live view " + id), 404);
    const auto fields = formFields(req.body);
    {
        std::lock_guard<std::mutex> lock(view->mutex);
        for (const auto &[name, value] : fields) {
            if (name == "paused") view->paused = value == "1";
            if (name == "after") {
                view->resumeAfter = std::strtoull(value.c_str(), nullptr, 10);
                view->resumeAsked = true;
            }
            if (name == "filter") {
                view->filter = value;
                ++view->generation;
            }
            if (name == "invert") {
                view->invert = value == "1";
                ++view->generation;
            }
            if (name == "clear" && value == "1") {
                view->ring.clear();
                ++view->generation;
            }
        }
    }
    view->changed.notify_all();
    sendJson(res, "{\"ok\":true}");
}

// Server-Sent Events of one view: each line an event whose id is its ring id;
// a reconnect's Last-Event-ID carries on after it.
void WebServer::Impl::stream(const std::string &id, const httplib::Request &req, httplib::Response &res) {
    std::shared_ptr<LiveView> view = hub->find(id);
    if (!view) return sendJson(res, errorJson("no live view " + id + " (it ended)"), 404);
    struct Cursor {
        uint64_t after = 0;
        uint64_t generation = 0;
        bool started = false;
        std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point lastBeat = std::chrono::steady_clock::now();
    };
    auto cursor = std::make_shared<Cursor>();
    const std::string last = req.get_header_value("Last-Event-ID");
    cursor->after = last.empty() ? 0 : std::strtoull(last.c_str(), nullptr, 10);
    {
        std::lock_guard<std::mutex> lock(view->mutex);
        cursor->generation = view->generation;
        view->resumeAsked = false;
    }
    hub->attach(*view);
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [view, cursor](size_t, httplib::DataSink &sink) {
            std::string out;
            bool finished = false;
            {
                std::unique_lock<std::mutex> lock(view->mutex);
                const auto ready = [&] {
                    return view->closing || view->ended || view->generation != cursor->generation ||
                           view->resumeAsked || !cursor->started ||
                           (!view->paused && view->ring.lastId() > cursor->after);
                };
                view->changed.wait_for(lock, kProbe, ready);
                if (!cursor->started) {
                    cursor->started = true;
                    out += "retry: 1000\nevent: hello\ndata: {\"rule\":" + std::to_string(view->rule()) +
                           ",\"last\":" + std::to_string(view->ring.lastId()) + "}\n\n";
                }
                if (view->generation != cursor->generation) {
                    // A new filter or a clear: the page empties its rows and
                    // gets what the ring holds, through the new filter.
                    cursor->generation = view->generation;
                    cursor->after = view->ring.firstId() - 1;
                    out += "event: reset\ndata: {\"filter\":" + q(view->filter) +
                           ",\"invert\":" + (view->invert ? "true" : "false") + "}\n\n";
                }
                if (view->resumeAsked) {
                    cursor->after = view->resumeAfter;
                    view->resumeAsked = false;
                }
                if (!view->paused && view->ring.lastId() > cursor->after) {
                    if (view->ring.firstId() > cursor->after + 1) {
                        out += "event: gap\ndata: {\"lost\":" + std::to_string(view->ring.firstId() - cursor->after - 1) +
                               "}\n\n";
                    }
                    for (const LiveLine &l : view->ring.after(cursor->after, kLinesPerWrite)) {
                        cursor->after = l.id;
                        const bool match = containsFolded(l.text, view->filter) != view->invert;
                        if (!match) continue;
                        out += "id: " + std::to_string(l.id) + "\ndata: {\"id\":" + std::to_string(l.id) +
                               ",\"t\":" + std::to_string(l.timeMs) + ",\"sev\":" + q(severityOf(l.text)) +
                               ",\"text\":" + q(l.text) + "}\n\n";
                    }
                }
                if (view->ended || view->closing) {
                    out += std::string("event: end\ndata: ") +
                           (view->ended ? "{\"reason\":\"the service ended the view\"}" : "{\"reason\":\"closed\"}") +
                           "\n\n";
                    finished = true;
                }
            }
            const auto now = std::chrono::steady_clock::now();
            if (out.empty() && now - cursor->lastBeat >= kHeartbeat) {
                out = ": heartbeat\n\n";
                cursor->lastBeat = now;
            } else if (out.empty() && now - cursor->lastWrite >= kProbe) {
                out = ":\n";
            }
            if (!out.empty()) {
                if (!sink.write(out.data(), out.size())) return false;
                cursor->lastWrite = now;
            }
            if (finished) sink.done();
            return true;
        },
        [this, view](bool) { hub->detach(*view); });
}

void WebServer::Impl::routes() {
    server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' "
                       "data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        AccessRequest a;
        a.method = req.method;
        a.host = req.get_header_value("Host");
        a.cookie = req.get_header_value("Cookie");
        a.headerToken = req.get_header_value(kTokenHeader);
        a.origin = req.get_header_value("Origin");
        a.pageAddress = req.path == "/" && req.method == "GET";
        a.queryToken = a.pageAddress && req.has_param("token") ? req.get_param_value("token") : "";
        const AccessVerdict v = policy->check(a);
        if (v.status == 0) return httplib::Server::HandlerResponse::Unhandled;
        res.status = v.status;
        res.set_content(v.message + "\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });

    auto asset = [](const char *name) {
        return [name](const httplib::Request &, httplib::Response &res) {
            const Asset *a = findAsset(name);
            if (a == nullptr) {
                res.status = 404;
                return;
            }
            res.set_content(a->data, a->size, a->type);
        };
    };
    server.Get("/", [this, asset](const httplib::Request &req, httplib::Response &res) {
        if (req.has_param("token")) {
            // The token goes into the cookie and out of the address bar.
            res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + policy->token() +
                                             "; Path=/; HttpOnly; SameSite=Strict");
            res.set_redirect("/", 303);
            return;
        }
        asset("index.html")(req, res);
    });
    server.Get("/app.js", asset("app.js"));
    server.Get("/style.css", asset("style.css"));

    server.Get("/api/session", [this](const httplib::Request &, httplib::Response &res) {
        std::string lv;
        for (const std::string &l : levels) lv += (lv.empty() ? "" : ",") + q(l);
        std::string src;
        for (const sl::Keyword &k : sl::kSourceKeywords) src += (src.empty() ? "" : ",") + q(k.word);
        std::string dst;
        for (const sl::Keyword &k : sl::kDestinationKeywords) dst += (dst.empty() ? "" : ",") + q(k.word);
        std::string params;
        for (const RuleParam &p : ruleParams()) {
            params += std::string(params.empty() ? "" : ",") + "{\"id\":" + std::to_string(p.id) +
                      ",\"name\":" + q(p.name) + ",\"default\":" + q(defaultValueOf(p.id)) + "}";
        }
        std::string changeable;
        for (uint16_t id : sl::kProtectedChangeable) {
            changeable += (changeable.empty() ? "" : ",") + q(paramNameOf(id));
        }
        sendJson(res, "{\"token\":" + q(policy->token()) + ",\"levels\":[" + lv + "],\"sources\":[" + src +
                          "],\"destinations\":[" + dst + "],\"params\":[" + params +
                          "],\"protected\":{\"rule\":" + std::to_string(sl::kProtectedInstance) +
                          ",\"changeable\":[" + changeable + "]},\"max_views\":" +
                          std::to_string(options.maxViews) + "}");
    });
    server.Get("/api/rules", [this](const httplib::Request &, httplib::Response &res) { rules(res); });
    server.Post("/api/rules", [this](const httplib::Request &req, httplib::Response &res) {
        change(assignments(req.body, {"add"}), res);
    });
    server.Put(R"(/api/rules/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
        change(assignments(req.body, {"set", req.matches[1]}), res);
    });
    server.Delete(R"(/api/rules/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
        change({"del", req.matches[1]}, res);
    });
    server.Post("/api/init", [this](const httplib::Request &, httplib::Response &res) { change({"init"}, res); });
    server.Get("/api/config", [this](const httplib::Request &, httplib::Response &res) {
        const Reply r = ask({"show"});
        sendJson(res, "{\"exit\":" + std::to_string(r.exitCode) + ",\"text\":" + q(r.out) +
                          ",\"message\":" + q(trimmed(r.err)) + "}");
    });
    server.Get("/api/status", [this](const httplib::Request &, httplib::Response &res) {
        // `status --json` prints its JSON as its output.
        const Reply r = ask({"status", "--json"});
        if (r.exitCode != 0) return sendJson(res, errorJson(trimmed(r.err)), 502);
        sendJson(res, r.json.empty() ? r.out : r.json);
    });
    server.Get("/api/counters", [this](const httplib::Request &, httplib::Response &res) { counters(res); });
    server.Post(R"(/api/rules/(\d+)/test)", [this](const httplib::Request &req, httplib::Response &res) {
        probe(std::stoi(req.matches[1]), res);
    });
    server.Post("/api/views", [this](const httplib::Request &req, httplib::Response &res) { openView(req, res); });
    server.Get(R"(/api/views/([0-9a-f-]+)/events)", [this](const httplib::Request &req, httplib::Response &res) {
        stream(req.matches[1], req, res);
    });
    server.Post(R"(/api/views/([0-9a-f-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        steerView(req.matches[1], req, res);
    });
    server.Delete(R"(/api/views/([0-9a-f-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        hub->close(req.matches[1]);
        sendJson(res, "{\"ok\":true}");
    });
}

WebServer::WebServer(WebOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebServer::~WebServer() { stop(); }

bool WebServer::bind(std::string *error) {
    Impl &m = *impl_;
    const std::string token = makeToken();
    if (token.empty()) {
        *error = "no random token for the page";
        return false;
    }
    // A page that hangs up must not end the service.
    signal(SIGPIPE, SIG_IGN);
    const size_t threads = m.options.threads;
    m.server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m.server.set_keep_alive_timeout(2);
    m.server.set_read_timeout(5);
    m.server.set_write_timeout(5);
    m.server.set_payload_max_length(1u << 20);
    m.levels = moduleLevels(m.options.modulePath);
    LiveLimits limits;
    limits.maxViews = m.options.maxViews;
    m.hub = std::make_unique<LiveHub>(m.link, limits);
    const std::string &host = m.options.address.host;
    if (m.options.address.port == 0) {
        m.port = m.server.bind_to_any_port(host.c_str());
    } else {
        m.port = m.server.bind_to_port(host.c_str(), m.options.address.port) ? m.options.address.port : -1;
    }
    if (m.port <= 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(m.options.address.port) + ": " + strerror(errno);
        return false;
    }
    m.policy = std::make_unique<AccessPolicy>(token, host + ":" + std::to_string(m.port));
    m.routes();
    m.running = true;
    return true;
}

void WebServer::serve() {
    Impl &m = *impl_;
    if (m.running && !m.thread.joinable()) m.thread = std::thread([&m] { m.server.listen_after_bind(); });
}

void WebServer::stop() {
    Impl &m = *impl_;
    if (!m.running) return;
    m.running = false;
    m.hub->stop();
    m.server.stop();
    if (m.thread.joinable()) m.thread.join();
    m.hub.reset();
}

std::string WebServer::url() const {
    return "http://" + impl_->policy->bound() + "/?token=" + impl_->policy->token();
}

}  // namespace slhost::web
