/*
 * Turns a verdict into "key=value" text and back, and picks out of the daemon's output the error
 * that explains a refusal or an early exit. Writing encodes the verdict and puts it in place by a
 * rename; reading takes the whole file and decodes it, and escaping on one side is undone on the
 * other. The error search strips the time stamps, tries the two message forms that carry a place,
 * and falls back to a plain error line. No state is kept between calls, so the caller does the
 * numbering.
 */
#include "verdict.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace stockdaemon {

namespace {

std::string escape(const std::string &s) {
    std::string out;
    // The backslash is escaped as well as the newline, so that a backslash followed by n in a
    // message does not come back as a line break.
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
        // An escape is taken as a pair from the left: two backslashes and an n give one backslash
        // and an n, not a newline. A lone backslash at the end stays as it is.
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out.push_back(s[i] == 'n' ? '\n' : s[i]);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Text without leading digits gives 0, which for seq makes decodeVerdict refuse the text.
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
        // Only the first '=' splits the line, so a value may hold more of them. Unknown keys are
        // passed over, and a repeated key takes its last value.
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
    // The caller's verdict is assigned only after this check, so a refused text leaves it
    // untouched.
    if (got.seq <= 0 || got.state.empty()) return false;
    *v = got;
    return true;
}

bool writeVerdict(const std::string &path, const Verdict &v, std::string *error) {
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << encodeVerdict(v);
        // Buffered output may fail only when flushed, so this must succeed before the rename; on
        // failure the earlier verdict stays in place.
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

namespace {

bool allDigits(const std::string &s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// "FILE:L:C", optionally followed by "-L:C" (a range): false when text is no such place.
bool parsePlace(std::string text, DaemonError *e) {
    // A dash may also belong to the file name, so the tail is cut only when it is digits, a colon
    // and digits: "my-a.conf:12:5-12:9" loses "-12:9", while "my-a.conf:12:5" stays whole.
    const size_t dash = text.rfind('-');
    if (dash != std::string::npos) {
        const std::string range = text.substr(dash + 1);
        const size_t colon = range.find(':');
        if (colon != std::string::npos && allDigits(range.substr(0, colon)) && allDigits(range.substr(colon + 1))) {
            text.erase(dash);
        }
    }
    // Splitting from the right lets the file name hold colons. The test for 0 also keeps c2 - 1
    // from wrapping round.
    const size_t c2 = text.rfind(':');
    if (c2 == std::string::npos || c2 == 0) return false;
    const size_t c1 = text.rfind(':', c2 - 1);
    if (c1 == std::string::npos || c1 == 0) return false;
    const std::string line = text.substr(c1 + 1, c2 - c1 - 1);
    const std::string column = text.substr(c2 + 1);
    if (!allDigits(line) || !allDigits(column)) return false;
    // Nothing is stored in e until every check has passed.
    e->file = text.substr(0, c1);
    e->line = toLong(line);
    e->column = toLong(column);
    return true;
}

// "Error parsing WHAT, MESSAGE in PLACE:"
bool parsingError(const std::string &line, DaemonError *e) {
    const size_t start = line.find("Error parsing ");
    if (start == std::string::npos) return false;
    const size_t comma = line.find(", ", start);
    const size_t in = line.rfind(" in ");
    if (comma == std::string::npos || in == std::string::npos || in < comma) return false;
    std::string place = line.substr(in + 4);
    while (!place.empty() && place.back() == ':') place.pop_back();
    if (!parsePlace(place, e)) return false;
    e->message = line.substr(comma + 2, in - comma - 2);
    return true;
}

// "MESSAGE; key='...', location='PLACE', ..."
bool locatedError(const std::string &line, DaemonError *e) {
    const size_t at = line.find("location='");
    const size_t semicolon = line.find("; ");
    if (at == std::string::npos || semicolon == std::string::npos || semicolon > at) return false;
    // The 10 is the length of "location='", so the search starts at the first character of the
    // place.
    const size_t end = line.find('\'', at + 10);
    if (end == std::string::npos || !parsePlace(line.substr(at + 10, end - at - 10), e)) return false;
    e->message = line.substr(0, semicolon);
    return true;
}

}  // namespace

DaemonError firstDaemonError(const std::string &output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    // Stamps go first, because the WARNING tests below look only at the start of a line.
    for (std::string line; std::getline(in, line);) lines.push_back(unstamped(line));
    for (const std::string &line : lines) {
        // Warnings carry places too (obsolete keywords): they are no reason.
        if (line.rfind("WARNING", 0) == 0) continue;
        DaemonError e;
        if (parsingError(line, &e) || locatedError(line, &e)) return e;
    }
    DaemonError e;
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
