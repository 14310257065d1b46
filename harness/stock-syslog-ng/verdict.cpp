#include "verdict.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace stockdaemon {

namespace {

std::string escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out.push_back(s[i] == 'n' ? '\n' : s[i]);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

long toLong(const std::string &s) { return strtol(s.c_str(), nullptr, 10); }

// A daemon line without its "[2026-01-01T00:00:00.000000] " stamp.
std::string unstamped(const std::string &line) {
    if (!line.empty() && line[0] == '[') {
        const size_t end = line.find("] ");
        if (end != std::string::npos) return line.substr(end + 2);
    }
    return line;
}

}  // namespace

std::string encodeVerdict(const Verdict &v) {
    std::ostringstream out;
    out << "seq=" << v.seq << "\n"
        << "state=" << escape(v.state) << "\n"
        << "reason=" << escape(v.reason) << "\n"
        << "file=" << escape(v.file) << "\n"
        << "line=" << v.line << "\n"
        << "column=" << v.column << "\n"
        << "exit_status=" << v.exitStatus << "\n"
        << "time=" << escape(v.time) << "\n";
    return out.str();
}

bool decodeVerdict(const std::string &text, Verdict *v) {
    Verdict got;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = unescape(line.substr(eq + 1));
        if (key == "seq") got.seq = toLong(value);
        if (key == "state") got.state = value;
        if (key == "reason") got.reason = value;
        if (key == "file") got.file = value;
        if (key == "line") got.line = toLong(value);
        if (key == "column") got.column = toLong(value);
        if (key == "exit_status") got.exitStatus = static_cast<int>(toLong(value));
        if (key == "time") got.time = value;
    }
    if (got.seq <= 0 || got.state.empty()) return false;
    *v = got;
    return true;
}

bool writeVerdict(const std::string &path, const Verdict &v, std::string *error) {
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << encodeVerdict(v);
        if (!out.flush()) {
            *error = "cannot write " + part;
            return false;
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + part + " to " + path;
        return false;
    }
    return true;
}

bool readVerdict(const std::string &path, Verdict *v) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    return decodeVerdict(text.str(), v);
}

std::string nowIso8601() {
    const time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

DaemonError firstDaemonError(const std::string &output) {
    static const std::regex parsing("Error parsing [^,]*, (.*) in (.+):([0-9]+):([0-9]+)(-[0-9]+:[0-9]+)?:?$");
    static const std::regex located("^(.*?); .*?location='([^']+):([0-9]+):([0-9]+)'");
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(unstamped(line));
    DaemonError e;
    std::smatch m;
    for (const std::string &line : lines) {
        // Warnings carry places too (obsolete keywords): they are no reason.
        if (line.rfind("WARNING", 0) == 0) continue;
        if (std::regex_search(line, m, parsing) || std::regex_search(line, m, located)) {
            e.message = m[1].str();
            e.file = m[2].str();
            e.line = toLong(m[3].str());
            e.column = toLong(m[4].str());
            return e;
        }
    }
    for (const std::string &line : lines) {
        if (line.rfind("WARNING", 0) != 0 &&
            (line.find("Error") != std::string::npos || line.find("ERROR") != std::string::npos)) {
            e.message = line;
            return e;
        }
    }
    return e;
}

}  // namespace stockdaemon
