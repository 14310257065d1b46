#include "web/routes.h"

#include <cctype>

#include "rule_params.h"
#include "web/web_assets.h"

namespace slhost::web {

namespace {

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

bool isViewId(const std::string &s) {
    return !s.empty() && s.size() <= 40 && s.find_first_not_of("0123456789abcdef-") == std::string::npos;
}

// "/api/rules/7/test" -> {"api", "rules", "7", "test"}
std::vector<std::string> pathParts(const std::string &path) {
    std::vector<std::string> parts;
    size_t pos = 1;
    while (pos <= path.size()) {
        const size_t slash = path.find('/', pos);
        parts.push_back(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return parts;
}

bool partMatches(const std::string &pattern, const std::string &part, std::string *param) {
    if (pattern == "{n}" || pattern == "{id}") {
        if (!(pattern == "{n}" ? ruleNumberOf(part).has_value() : isViewId(part))) return false;
        *param = part;
        return true;
    }
    return pattern == part;
}

bool methodMatches(const char *row, const std::string &method) {
    return method == row || (method == "HEAD" && std::string(row) == "GET");
}

}  // namespace

Fields formFields(const std::string &body) {
    Fields fields;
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

std::string field(const Fields &fields, const std::string &name) {
    for (const auto &f : fields) {
        if (f.first == name) return f.second;
    }
    return "";
}

const Route *findRoute(const std::vector<Route> &routes, const std::string &method, const std::string &path,
                       std::string *param) {
    const std::vector<std::string> parts = pathParts(path);
    for (const Route &r : routes) {
        if (!methodMatches(r.method, method)) continue;
        const std::vector<std::string> want = pathParts(r.pattern);
        if (want.size() != parts.size()) continue;
        std::string found;
        size_t i = 0;
        while (i < want.size() && partMatches(want[i], parts[i], &found)) ++i;
        if (i < want.size()) continue;
        *param = found;
        return &r;
    }
    return nullptr;
}

Handling routed(const std::vector<Route> &routes, const HttpRequest &request) {
    Call call;
    const Route *r = findRoute(routes, request.method(), request.path(), &call.param);
    if (r == nullptr) return {errorAnswer("not found", 404), nullptr, nullptr};
    call.fields = formFields(request.body());
    if (r->run == Run::kAtOnce) {
        call.request = &request;
        return r->handle(call);
    }
    const auto handle = r->handle;
    return {{}, [handle, call] { return handle(call).answer; }, nullptr};
}

Answer assetAnswer(const std::string &name) {
    const Asset *asset = findAsset(name);
    if (asset == nullptr) return errorAnswer("not found", 404);
    return {200, asset->type, std::string(asset->data, asset->size), {}};
}

}  // namespace slhost::web
