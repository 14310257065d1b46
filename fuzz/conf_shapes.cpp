// The shapes of the lines the module writes, and how blocks nest.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_env.h"
#include "sl_conf_syntax.h"
#include "syslogng.h"

namespace slfuzz {

namespace {

// Judges configuration text line by line against a strict grammar and hands the first mismatch it
// meets, with the bytes, to fail. The text is cut into lines, a marker line opens or closes a
// block, and a line inside a block must match one of a few fixed shapes for that block's own
// instance and connection. A cursor that moves only on a match does the reading, so alternatives
// can be tried in turn. The whole-file check and the appended-text check share this pass and
// differ in whether base-section lines may stand outside blocks. A separate pass compares what the
// destination lines write to, across blocks.
bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A left-to-right reader of one line.
class Cursor {
public:
    explicit Cursor(const std::string &s) : s_(s) {}
    bool lit(const char *text) {
        const size_t n = strlen(text);
        // compare clips to what is left of the line, so a text longer than the rest simply fails
        // to match. The position stays put on failure, which is what lets callers chain
        // alternatives.
        if (s_.compare(at_, n, text) != 0) return false;
        at_ += n;
        return true;
    }
    // Signed decimal as printf's %d writes it.
    bool num(std::string *out = nullptr) {
        size_t i = at_;
        if (i < s_.size() && s_[i] == '-') ++i;
        const size_t digits = i;
        while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i;
        // "0" passes while "-" and "007" are refused. Without leading zeros, callers can compare
        // instance and connection numbers as text.
        if (i == digits || (s_[digits] == '0' && i - digits > 1)) return false;
        if (out) *out = s_.substr(at_, i - at_);
        at_ = i;
        return true;
    }
    template <typename Pred>
    std::string span(Pred pred) {
        // The result may be empty, and then the position has not moved; callers that need at least
        // one character test for that themselves.
        const size_t start = at_;
        while (at_ < s_.size() && pred(static_cast<unsigned char>(s_[at_]))) ++at_;
        return s_.substr(start, at_ - start);
    }
    // Everything up to the last occurrence of tail, which must end the line.
    bool untilTail(const char *tail, std::string *out) {
        const size_t n = strlen(tail);
        // The length test comes first: it keeps the tail from overlapping text already read, and
        // the unsigned subtractions here and below from wrapping.
        if (s_.size() < at_ + n || s_.compare(s_.size() - n, n, tail) != 0) return false;
        *out = s_.substr(at_, s_.size() - n - at_);
        at_ = s_.size();
        return true;
    }
    bool end() const { return at_ == s_.size(); }

private:
    // A reference, not a copy: the line must outlive the cursor, so never construct one from a
    // temporary string.
    const std::string &s_;
    size_t at_ = 0;
};

// An empty c is what tells a rule block from a web block; blockLine chooses the allowed shapes by
// it. The key identifies the block when its end marker is matched and when duplicates are looked
// for.
struct Marker {
    bool start;
    std::string key;   // "N" or "N_C_web"
    std::string n, c;  // instance and, for web blocks, connection
};

// Tries the start form, then the end form, and leaves *m alone if neither fits. "#>>3>>" gives key
// "3" with an empty c; "#>>3_7_web>>" gives key "3_7_web", n "3" and c "7".
bool parseMarker(const std::string &line, Marker *m) {
    std::string n, c;
    for (int start = 1; start >= 0; --start) {
        Cursor at(line);
        const char *open = start ? "#>>" : "#<<";
        const char *close = start ? ">>" : "<<";
        if (!at.lit(open) || !at.num(&n)) continue;
        if (at.lit(close) && at.end()) {
            *m = {start == 1, n, n, ""};
            return true;
        }
        // Reads again from the start of the line, because the first cursor may already have
        // consumed the closing signs. The opening and the number are known to match here, so their
        // results are not tested.
        Cursor web(line);
        web.lit(open);
        web.num();
        if (web.lit("_") && web.num(&c) && web.lit("_web") && web.lit(close) && web.end()) {
            *m = {start == 1, n + "_" + c + "_web", n, c};
            return true;
        }
    }
    return false;
}

// Letters, digits, '.', '_', '-'; no "..", no final '.'.
bool plainFileName(const std::string &name) {
    if (name.empty() || name.back() == '.' || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name) {
        // A slash is not in this set, so a name cannot bring in a directory of its own.
        if (!isAlnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

// Nothing that ends the quoted string, starts a template or a backtick
// substitution, or is a control character.
bool safeLocation(const std::string &loc) {
    for (unsigned char c : loc) {
        if (c == '"' || c == '\\' || c == '`' || c == '$' || c < 0x20 || c == 0x7f) return false;
    }
    // An empty location passes, and so do blanks, slashes and bytes from 0x80 up.
    return true;
}

// Hex digits and x are let in because inet_aton also reads spellings such as 0x7f.1. Whether the
// text really is an address is decided in checkOneDestinationPerRule.
bool isIpChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           c == 'x' || c == 'X' || c == '.';
}

const char kTemplate[] = SL_CONF_TEMPLATE;

bool isLowerAlpha(unsigned char c) { return c >= 'a' && c <= 'z'; }

bool isLevelName(const std::string &word) {
    for (const char *level : log_level) {
        if (word == level) return true;
    }
    return false;
}

// One line inside a block of instance n (connection c for web blocks).
bool blockLine(const std::string &line, const Marker &block, std::string *why) {
    // The first literal that matches fixes the kind of line, and no other kind is tried
    // afterwards. In the returns below, the comma operator stores the reason and then yields
    // false.
    Cursor cur(line);
    std::string n, c;
    if (cur.lit("destination d_")) {
        if (!cur.num(&n) || n != block.n) return *why = "destination of another instance", false;
        // In a rule block, the underscore after the number separates a file destination, d_3_name,
        // from a remote one, plain d_3, which falls through to the udp shape.
        if (block.c.empty() && cur.lit("_")) {
            const std::string name = cur.span([](unsigned char ch) { return ch != ' '; });
            if (!cur.lit(" { file(\"")) return *why = "file destination head", false;
            const std::string content = cur.span([](unsigned char ch) { return ch != '"'; });
            const std::string tail = "/" + name;
            if (!plainFileName(name)) return *why = "file name '" + name + "'", false;
            // For name "log4" and content "/var/log/log4" the tail is "/log4", which leaves
            // "/var/log" to be judged as the location. The size is compared first so that the
            // subtraction cannot wrap.
            if (content.size() < tail.size() ||
                content.compare(content.size() - tail.size(), tail.size(), tail) != 0) {
                return *why = "path does not end in the destination's file name", false;
            }
            if (!safeLocation(content.substr(0, content.size() - tail.size()))) {
                return *why = "file location", false;
            }
            if (!cur.lit("\" ") || !cur.lit(kTemplate)) return *why = "file template", false;
            // The clause is optional, but once begun it must be complete. num also accepts a minus
            // sign; checkOneDestinationPerRule refuses negative limits.
            if (cur.lit(" file_size_limit(") && !(cur.num() && cur.lit(")"))) {
                return *why = "size limit", false;
            }
            return (cur.lit("); };") && cur.end()) || (*why = "file destination tail", false);
        }
        if (!block.c.empty()) {
            // Both numbers must be the block's own, in the name and again in the socket path:
            // instance 3 with connection 7 needs d_3_7_web and /tmp/3_7.sock.
            return (cur.lit("_") && cur.num(&c) && c == block.c && cur.lit("_web { unix-dgram(\"/tmp/") &&
                    cur.lit((block.n + "_" + block.c + ".sock\" ").c_str()) && cur.lit(kTemplate) &&
                    cur.lit(" template_escape(no)); };") && cur.end()) ||
                   (*why = "web destination", false);
        }
        if (!cur.lit(" { udp(\"")) return *why = "remote destination head", false;
        const std::string ip = cur.span(isIpChar);
        return (!ip.empty() && cur.lit("\" port(") && cur.num() && cur.lit(")); };") && cur.end()) ||
               (*why = "remote destination", false);
    }
    if (cur.lit("filter f_")) {
        std::string pattern;
        if (!cur.num(&n) || n != block.n || !cur.lit(" { match('") ||
            !cur.untilTail("'); };", &pattern)) {
            return *why = "text filter", false;
        }
        // The pattern was taken up to the last terminator in the line, so one that contains "');
        // };" itself arrives here whole instead of being cut short.
        return filterPatternSafe(pattern, why);
    }
    if (cur.lit("log {source(")) {
        if (!cur.lit("src); ") && !cur.lit("kernsrc); filter(f_kern); ")) return *why = "source", false;
        // Level filter first, then the text filter, each optional.
        bool levelAllowed = true;
        bool textAllowed = true;
        while (cur.lit("filter(f_")) {
            std::string level;
            // For block 3, "filter(f_warn); filter(f_3); " passes and the reverse order fails. A
            // digit gives an empty level name without moving the cursor, so the text branch reads
            // from the same place; it then clears both flags, and a further filter of either kind
            // is refused.
            if (levelAllowed && !(level = cur.span(isLowerAlpha)).empty()) {
                if (!isLevelName(level) || !cur.lit("); ")) return *why = "level filter", false;
                levelAllowed = false;
            } else if (textAllowed && cur.num(&n) && n == block.n && cur.lit("); ")) {
                levelAllowed = textAllowed = false;
            } else {
                return *why = "filter clause", false;
            }
        }
        // A statement may end right after its source and filters, without a destination, provided
        // nothing follows.
        if (cur.lit("};")) return cur.end() || (*why = "after an empty statement", false);
        if (!cur.lit("destination(")) return *why = "destination clause", false;
        if (cur.lit("console); };") || cur.lit("telnet); };")) {
            return cur.end() || (*why = "fixed destination tail", false);
        }
        if (!cur.lit("d_") || !cur.num(&n) || n != block.n) return *why = "destination reference", false;
        // Must come before the file case: the "7_web" in d_3_7_web is also a valid plain file name
        // and would be accepted there without comparing the connection.
        if (!block.c.empty()) {
            return (cur.lit("_") && cur.num(&c) && c == block.c && cur.lit("_web); };") && cur.end()) ||
                   (*why = "web reference", false);
        }
        if (cur.lit("); };")) return cur.end() || (*why = "remote reference", false);
        if (!cur.lit("_")) return *why = "file reference", false;
        std::string name;
        return (cur.untilTail("); };", &name) && plainFileName(name)) ||
               (*why = "file reference", false);
    }
    return *why = "not a block line", false;
}

const std::set<std::string> &baseLines() {
    // Built once, on the first call. Being a set, it answers only whether a line belongs to the
    // base section; order, repetition and absence of base lines go unnoticed.
    static const std::set<std::string> lines = [] {
        std::set<std::string> out;
        for (const std::string &l : splitLines(kConfBaseSection)) out.insert(l);
        return out;
    }();
    return lines;
}

void checkLines(const std::string &bytes, bool allowOutside) {
    // Tested on the raw bytes because splitLines gives the same result with or without the final
    // newline. Empty input passes.
    if (!bytes.empty() && bytes.back() != '\n') fail("last line has no line end", bytes);
    std::set<std::string> seen;
    bool open = false;
    Marker block;
    size_t number = 0;
    for (const std::string &line : splitLines(bytes)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + " '" + line + "': ";
        Marker m;
        if (parseMarker(line, &m)) {
            if (m.start) {
                if (open) fail(where + "start marker inside block " + block.key, bytes);
                // Keys are compared whole, so blocks "3" and "3_7_web" may both exist, but neither
                // may appear twice.
                if (!seen.insert(m.key).second) fail(where + "marker twice", bytes);
                open = true;
                block = m;
            } else {
                // The end marker must carry the key of the open block, so blocks can neither nest
                // nor cross.
                if (!open || m.key != block.key) fail(where + "end marker without its start", bytes);
                open = false;
            }
            continue;
        }
        if (line.compare(0, 3, "#>>") == 0 || line.compare(0, 3, "#<<") == 0) {
            fail(where + "malformed marker", bytes);
        }
        std::string why;
        // Blank lines are accepted only between blocks; inside one, blockLine matches no shape for
        // an empty line and refuses it.
        if (open) {
            if (!blockLine(line, block, &why)) fail(where + why, bytes);
        } else if (!line.empty() && !(allowOutside && baseLines().count(line) != 0)) {
            fail(where + "outside every block and not a base-section line", bytes);
        }
    }
    if (open) fail("block " + block.key + " has no end marker", bytes);
}

}  // namespace

// Drops the line ends and keeps empty lines: "a\n\nb" gives "a", "" and "b". A final newline adds
// no empty line at the end, and empty input gives no lines.
std::vector<std::string> splitLines(const std::string &bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t nl = bytes.find('\n', at);
        if (nl == std::string::npos) {
            out.push_back(bytes.substr(at));
            break;
        }
        out.push_back(bytes.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

void checkModuleFile(const std::string &bytes) { checkLines(bytes, true); }

void checkAppendedBlock(const std::string &appended) {
    // Skips the blank lines that may precede a block. The npos test has to come before the
    // compare, which would throw for a position past the end.
    size_t first = appended.find_first_not_of('\n');
    if (first == std::string::npos) fail("appended nothing but line ends", appended);
    if (appended.compare(first, 3, "#>>") != 0) fail("appended text does not open a block", appended);
    checkLines(appended, false);
}

bool filterPatternSafe(const std::string &pattern, std::string *why) {
    // Once the text filled its field nothing more can be escaped; what is left
    // bare then must not be pattern syntax or end the quoted string.
    static const char kNeverBare[] = "\\()[]{}*+?|^$'`<>";
    // Together with the next test this means exactly 1023 bytes.
    const bool full = pattern.size() >= 1023;
    if (pattern.size() > 1023) return *why = "pattern longer than its field", false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const auto c = static_cast<unsigned char>(pattern[i]);
        if (c == '\0' || c < 0x20 || c == 0x7f || c == '\'' || c == '`') {
            return *why = "raw byte " + std::to_string(c) + " in pattern", false;
        }
        if (isAlnum(c) || c == '.') continue;
        if (c == '\\') {
            if (i + 1 >= pattern.size()) return *why = "pattern ends in a bare backslash", false;
            const auto next = static_cast<unsigned char>(pattern[i + 1]);
            // A backslash before a letter or digit, or before < or >, can give it a special
            // meaning in a pattern instead of taking one away. A literal < or > is therefore
            // expected as a one-character class, handled below.
            if (isAlnum(next) || next == '<' || next == '>') {
                return *why = "backslash makes an anchor or class of '" + std::string(1, next) + "'", false;
            }
            ++i;
            continue;
        }
        if (c == '[' && i + 2 < pattern.size() && (pattern[i + 1] == '<' || pattern[i + 1] == '>') &&
            pattern[i + 2] == ']') {
            // Skips the bracketed character; the loop's own step then passes the closing bracket.
            // A "[<" cut off at the end of the pattern does not get here and is refused as a bare
            // bracket.
            i += 2;
            continue;
        }
        if (full && strchr(kNeverBare, c) == nullptr) continue;
        return *why = "bare '" + std::string(1, static_cast<char>(c)) + "' in pattern", false;
    }
    return true;
}

// The path as the file system resolves it without links, part by part.
std::string resolvedPath(const std::string &path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (part == "..") {
            // At the root ".." has nothing to remove and is ignored. "/var//log/./a/../b" becomes
            // "/var/log/b", and a relative path comes out with a leading slash.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string &p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

namespace {

// The quoted text after head in line, or false.
bool quoted(const std::string &line, const std::string &head, std::string *text, size_t *end) {
    const size_t at = line.find(head);
    if (at == std::string::npos) return false;
    // head includes the opening quote, so the next quote found is the closing one. *end lands just
    // past it, where the options of the destination begin.
    const size_t from = at + head.size();
    const size_t close = line.find('"', from);
    if (close == std::string::npos) return false;
    *text = line.substr(from, close - from);
    *end = close + 1;
    return true;
}

}  // namespace

void checkOneDestinationPerRule(const std::string &bytes) {
    // Keyed by resolved path, so "/var/log/a" and "/var//log/./a" count as the same file.
    std::set<std::string> files;
    std::set<std::pair<uint32_t, long>> remotes;
    for (const std::string &line : splitLines(bytes)) {
        // Fourteen is the length of the prefix. Web destinations pass this test too, but they
        // match neither the file nor the udp head below and are not compared.
        if (line.compare(0, 14, "destination d_") != 0) continue;
        std::string text;
        size_t end = 0;
        if (quoted(line, " { file(\"", &text, &end)) {
            // The daemon's own rules (docs/daemon.md): it never opens a path
            // whose text holds "../" or "/..", and keeps 1004 bytes of a path
            // in the state name it compares.
            if (text.find("../") != std::string::npos || text.find("/..") != std::string::npos) {
                fail("a path the daemon calls spurious", bytes);
            }
            if (text.size() > 1004) fail("a path the daemon cuts in its state name", bytes);
            // Resolved only after the tests on the raw text, since resolving removes the very ".."
            // parts they look for.
            const std::string file = resolvedPath(text);
            if (file == "/dev/console" || file == "/dev/pts/0") fail("a file rule writes a base-section device", bytes);
            // The final slash belongs to the sixteen bytes compared, so a sibling directory whose
            // name merely begins with "etc" is not caught.
            if (file.compare(0, 16, "/opt/brevok/etc/") == 0) fail("a file rule writes into the module's directory", bytes);
            // The option follows the quoted path, which may hold any text.
            if (line.find(" file_size_limit(-", end) != std::string::npos) fail("a negative size limit", bytes);
            if (!files.insert(file).second) fail("two rules write " + file, bytes);
        } else if (quoted(line, " { udp(\"", &text, &end)) {
            in_addr addr{};
            if (inet_aton(text.c_str(), &addr) == 0) fail("a remote address inet_aton refuses", bytes);
            if (text.size() > 63) fail("an address text longer than any spelling needs", bytes);
            // In the remote shape that blockLine accepts, " port(" directly follows the closing
            // quote, so the digits start right after it and strtol stops at the bracket. Without
            // digits it returns 0, which the range test refuses.
            const long port = strtol(line.c_str() + end + strlen(" port("), nullptr, 10);
            if (port < 1 || port > 65535) fail("a port outside 1 to 65535", bytes);
            if (!remotes.insert({addr.s_addr, port}).second) fail("two rules send to " + text + ":" + std::to_string(port), bytes);
        }
    }
}

}  // namespace slfuzz

