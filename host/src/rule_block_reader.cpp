/*
 * Turns two descriptions of a rule, its block in a configuration text and its stored parameters,
 * into the same named strings and lists where they disagree. ruleBlockValues cuts the text at the
 * block markers and passes each block's lines to readBlock, which tries a line as a log statement,
 * a destination declaration and the text filter, and keeps it as stray when none fits.
 * storedValuesAsRead builds the matching values from the database side, and differences compares
 * the two by string equality. Both sides must therefore word a value identically, which is why
 * sizes on either side go through sizeWords.
 */
#include "rule_block_reader.h"

#include <algorithm>
#include <climits>
#include <sstream>

#include "rule_params.h"

namespace slhost {

namespace {

// A value text's number as the module reads it (base-10 strtol, clamped to 32 bits).
int32_t numberOf(const std::string &text) { return static_cast<int32_t>(moduleNumber(text)); }

// Kilobytes in bytes as the module computes them: in 32-bit arithmetic, and
// only where the product fits a signed 32-bit number.
bool kilobytesFit(int32_t kb) { return kb >= -2097152 && kb <= 2097151; }
// The product is taken unsigned because signed overflow is undefined in C++. Callers check
// kilobytesFit first: 2097151 gives 2147482624, while 2097152 would give 2147483648, one more than
// a signed 32-bit number holds.
int32_t kilobytesToBytes(int32_t kb) { return static_cast<int32_t>(static_cast<uint32_t>(kb) * 1024u); }

std::string nameOf(uint16_t id) { return paramNameOf(id); }

bool startsWith(const std::string &s, const std::string &lead) { return s.compare(0, lead.size(), lead) == 0; }

bool endsWith(const std::string &s, const std::string &tail) {
    // The size test must come first: for a shorter s the unsigned subtraction would wrap and
    // compare would throw std::out_of_range.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The text between lead and tail, where lead starts at from; false when the
// line has not that shape.
bool between(const std::string &line, size_t from, const std::string &lead, const std::string &tail,
             std::string *out, size_t *after = nullptr) {
    if (line.compare(from, lead.size(), lead) != 0) return false;
    const size_t start = from + lead.size();
    const size_t end = line.find(tail, start);
    if (end == std::string::npos) return false;
    *out = line.substr(start, end - start);
    // The position just behind the tail, so that a caller can go on reading the next clause from
    // there.
    if (after != nullptr) *after = end + tail.size();
    return true;
}

// A size limit in bytes as both sides show it.
std::string sizeWords(long bytes) { return bytes == 0 ? kNoSizeLimit : std::to_string(bytes) + " bytes"; }

// The pattern as the daemon matches it: the escapes taken off.
std::string unescaped(const std::string &pattern) {
    // Undoes two forms of escape: a backslash before a character, and a lone < or > in brackets.
    // So "a\.b[<]c" becomes "a.b<c"; a backslash at the very end has nothing to escape and stays.
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            out += pattern[++i];
        } else if (pattern[i] == '[' && i + 2 < pattern.size() && pattern[i + 2] == ']' &&
                   (pattern[i + 1] == '<' || pattern[i + 1] == '>')) {
            out += pattern[i + 1];
            // With the loop's own step this passes all three characters of the bracket form.
            i += 2;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The stored filter as it reaches the daemon: the writer puts a wildcard for
// the bytes that cannot stand in the quoted pattern.
std::string asMatched(const std::string &text) {
    std::string out = text;
    for (char &c : out) {
        // Compared as unsigned, since a plain char may be signed: a UTF-8 byte such as 0xC3 would
        // then be negative, fall below 0x20 and wrongly become a wildcard.
        const auto u = static_cast<unsigned char>(c);
        if (u == '\'' || u == '`' || u < 0x20 || u == 0x7f) c = '.';
    }
    return out;
}

// A value seen again in a second statement: both, when they differ.
void put(RuleValues &v, const std::string &name, const std::string &value) {
    // emplace leaves an existing value alone, so the first statement's value stays in front:
    // "warn" and then "err" gives "warn / err", which equals neither value alone and so shows up
    // as a difference.
    auto [at, fresh] = v.values.emplace(name, value);
    if (!fresh && at->second != value) at->second += " / " + value;
}

// One "log {...};" line: its source, level, text clause and destination.
bool readStatement(const std::string &line, int n, RuleValues &v, bool *user, bool *kernel) {
    size_t at = 0;
    if (startsWith(line, "log {source(src); ")) {
        *user = true;
        at = 18;
    } else if (startsWith(line, "log {source(kernsrc); filter(f_kern); ")) {
        *kernel = true;
        // The length of the lead just matched, as is the 18 above. It takes in the f_kern clause,
        // which would otherwise be read as a level.
        at = 38;
    } else {
        return false;
    }
    std::string level;
    std::string filter;
    std::string clause;
    while (between(line, at, "filter(f_", "); ", &clause, &at)) {
        // A filter named by the rule's own number is its text filter; other names make up the
        // level. For rule 2, "filter(f_warn); filter(f_2); destination(d_2_web); };" gives level
        // "warn", a text filter, destination "file" and name "web".
        if (clause == std::to_string(n)) {
            filter = clause;
        } else {
            level += (level.empty() ? "" : " ") + clause;
        }
    }
    std::string ref;
    if (!between(line, at, "destination(", "); };", &ref) || !endsWith(line, "); };")) return false;
    put(v, nameOf(kLevelId), level.empty() ? "none" : level);
    if (filter.empty()) put(v, nameOf(kFilterTextId), "");
    const std::string own = "d_" + std::to_string(n);
    if (ref == "console" || ref == "telnet") {
        put(v, nameOf(kDestinationId), ref);
    } else if (ref == own) {
        put(v, nameOf(kDestinationId), "remote");
    } else if (startsWith(ref, own + "_")) {
        // The underscore is part of the test, so that rule 2 does not claim "d_21_web", which
        // belongs to rule 21.
        put(v, nameOf(kDestinationId), "file");
        put(v, nameOf(kNameId), ref.substr(own.size() + 1));
    } else {
        // An unfamiliar destination is kept under its raw name, so that the comparison shows it.
        put(v, nameOf(kDestinationId), ref);
    }
    return true;
}

// A destination declaration of a file or a remote rule.
bool readDeclaration(const std::string &line, int n, RuleValues &v) {
    const std::string lead = "destination d_" + std::to_string(n);
    std::string name;
    std::string path;
    std::string rest;
    size_t at = 0;
    if (between(line, 0, lead + "_", " { file(\"", &name, &at)) {
        const size_t quote = line.find("\" template(", at);
        if (quote == std::string::npos) return false;
        path = line.substr(at, quote - at);
        long bytes = 0;
        std::string limit;
        const size_t clause = line.find(") file_size_limit(", quote);
        if (clause != std::string::npos) {
            if (!between(line, clause + 1, " file_size_limit(", ")); };", &limit)) return false;
            bytes = numberOf(limit);
        } else if (!endsWith(line, "\")); };")) {
            return false;
        }
        // Held under a key of its own until readBlock has seen the whole block, so that the
        // statements' name comes first whatever the order of the lines.
        v.values[nameOf(kNameId) + " (declared)"] = name;
        const std::string tail = "/" + name;
        // The location is the path without its last part: "/var/log/web" with name "web" gives
        // "/var/log". A path that does not end in the name is kept whole, so the mismatch stays
        // visible.
        v.values[nameOf(kLocationId)] = endsWith(path, tail) ? path.substr(0, path.size() - tail.size()) : path;
        v.values[nameOf(kMaximumSizeId)] = sizeWords(bytes);
        return true;
    }
    std::string host;
    if (between(line, 0, lead + " { udp(\"", "\" port(", &host, &at)) {
        std::string port;
        if (!between(line, at, "", ")); };", &port) || !endsWith(line, ")); };")) return false;
        v.values[nameOf(kRemoteHostId)] = host;
        v.values[nameOf(kRemotePortId)] = port;
        return true;
    }
    return false;
}

RuleValues readBlock(const std::vector<std::string> &lines, int n) {
    RuleValues v;
    bool user = false;
    bool kernel = false;
    const std::string filterLead = "filter f_" + std::to_string(n) + " { match('";
    for (const std::string &line : lines) {
        std::string pattern;
        if (readStatement(line, n, v, &user, &kernel)) continue;
        if (readDeclaration(line, n, v)) continue;
        if (startsWith(line, filterLead) && endsWith(line, "'); };")) {
            // The 6 is the length of the closing "'); };" tested above.
            pattern = line.substr(filterLead.size(), line.size() - filterLead.size() - 6);
            v.values[nameOf(kFilterTextId)] = unescaped(pattern);
            continue;
        }
        // Even an empty line lands here, and differences reports each stray line.
        v.strayLines.push_back(line);
    }
    // Settled only after the last line, because a rule for both sources has one statement for
    // each.
    v.values[nameOf(kSourceId)] = user && kernel ? "both" : user ? "user" : kernel ? "kernel" : "none";
    // The file's name as its statements and its declaration give it: one value.
    const auto declared = v.values.find(nameOf(kNameId) + " (declared)");
    // Inserting into a std::map leaves iterators valid, so declared can still be erased after put.
    // The helper key must go, as it is no parameter's name.
    if (declared != v.values.end()) {
        put(v, nameOf(kNameId), declared->second);
        v.values.erase(declared);
    }
    return v;
}

template <typename Table>
const char *keywordOf(const Table &table, uint32_t value) {
    for (const slhost::Keyword &k : table) {
        if (k.value == value) return k.word;
    }
    return "";
}

// The values that are compared even when the file's block has another destination than the stored
// rule.
bool isGeneral(const std::string &name) {
    return name == nameOf(kSourceId) || name == nameOf(kDestinationId) || name == nameOf(kLevelId) ||
           name == nameOf(kFilterTextId);
}

std::string shown(const std::string &v) { return v.empty() ? "none" : v; }

}  // namespace

// Lines outside a rule's block are skipped. Inside one, only the closing marker with the same
// number ends it, so another opening marker counts as an ordinary line. When a number occurs
// twice, emplace keeps the first block.
std::map<int, RuleValues> ruleBlockValues(const std::string &confText) {
    std::map<int, RuleValues> out;
    std::istringstream in(confText);
    int open = 0;
    bool inside = false;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!inside) {
            if (line.size() < 6 || !startsWith(line, "#>>") || !endsWith(line, ">>")) continue;
            const std::string n = line.substr(3, line.size() - 5);
            // "#>>N_C_web>>" is a live view's, not a rule's.
            const size_t from = !n.empty() && n[0] == '-' ? 1 : 0;
            // Refuses a lone "-" as well as other text, so std::stoi is given at least one digit.
            if (n.size() <= from || n.find_first_not_of("0123456789", from) != std::string::npos) continue;
            open = std::stoi(n);
            inside = true;
            lines.clear();
        } else if (line == "#<<" + std::to_string(open) + "<<") {
            out.emplace(open, readBlock(lines, open));
            inside = false;
        } else {
            lines.push_back(line);
        }
    }
    // A block that is never closed: what it holds, the daemon reads.
    if (inside) out.emplace(open, readBlock(lines, open));
    return out;
}

RuleValues storedValuesAsRead(const StoredRule &rule) {
    // A zeroed record, then each stored value over it.
    uint32_t source = 0;
    uint32_t destination = 0;
    int32_t bytes = 0;
    int32_t port = 0;
    size_t level = 0;
    std::string name, location, host, filter;
    for (const StoredParam &p : rule.params) {
        const std::string &t = p.value;
        switch (p.id) {
            case kNameId: name = t; break;
            case kMaximumSizeId: {
                const int32_t kb = numberOf(t);
                // A size of 100 becomes 102400 bytes. One whose product does not fit is shown as
                // "-2147483648 bytes".
                bytes = kilobytesFit(kb) ? kilobytesToBytes(kb) : INT32_MIN;
                break;
            }
            case kSourceId:
                for (const slhost::Keyword &k : slhost::kSourceKeywords) {
                    // A word that matches no keyword leaves the zero set at the start, and
                    // keywordOf later turns that zero back into its word.
                    if (t == k.word) source = k.value;
                }
                break;
            case kDestinationId:
                for (const slhost::Keyword &k : slhost::kDestinationKeywords) {
                    if (t == k.word) destination = k.value;
                }
                break;
            case kRemoteHostId: host = t; break;
            case kRemotePortId: port = numberOf(t); break;
            case kLevelId: {
                const auto &words = levelKeywords();
                const auto at = std::find(words.begin(), words.end(), t);
                // An unknown level falls back to the first entry of levelKeywords(), so that
                // list's order matters here.
                level = at == words.end() ? 0 : static_cast<size_t>(at - words.begin());
                break;
            }
            case kFilterTextId: filter = t; break;
            case kLocationId: location = t; break;
            default: break;
        }
    }
    RuleValues v;
    const std::string dest = keywordOf(slhost::kDestinationKeywords, destination);
    v.values[nameOf(kSourceId)] = keywordOf(slhost::kSourceKeywords, source);
    v.values[nameOf(kDestinationId)] = dest;
    v.values[nameOf(kLevelId)] = levelKeywords()[level];
    v.values[nameOf(kFilterTextId)] = asMatched(filter);
    // The name's use stands for the whole file group: location and size limit are set along with
    // it. The remote host below does the same for the port.
    if (usedByDestination(kNameId, dest)) {
        v.values[nameOf(kNameId)] = name;
        v.values[nameOf(kLocationId)] = location;
        v.values[nameOf(kMaximumSizeId)] = sizeWords(bytes);
    }
    if (usedByDestination(kRemoteHostId, dest)) {
        v.values[nameOf(kRemoteHostId)] = host;
        // Printed from the number, not copied: a stored "0514" becomes "514", the form to compare
        // with the file's text.
        v.values[nameOf(kRemotePortId)] = std::to_string(port);
    }
    return v;
}

std::vector<ValueDifference> differences(const RuleValues &stored, const RuleValues &file) {
    std::vector<ValueDifference> out;
    const auto fileValue = [&](const std::string &name) {
        const auto at = file.values.find(name);
        return at == file.values.end() ? std::string() : at->second;
    };
    // at() throws when the key is absent, so stored must carry a destination, as the result of
    // storedValuesAsRead does.
    const bool sameDestination = fileValue(nameOf(kDestinationId)) == stored.values.at(nameOf(kDestinationId));
    // In id order, as list shows them.
    for (const RuleParam &p : ruleParams()) {
        const auto at = stored.values.find(p.name);
        if (at == stored.values.end()) continue;
        // The values of another destination are not the file's to hold.
        if (!sameDestination && !isGeneral(p.name)) continue;
        // A value absent from the file counts as empty, so it differs only from a stored value
        // that is not empty. If the rule is stored as remote and the file has "console", the
        // destination is reported but the host and port are not.
        if (fileValue(p.name) != at->second) out.push_back({p.name, at->second, fileValue(p.name)});
    }
    for (const std::string &line : file.strayLines) out.push_back({"block", "", line});
    return out;
}

std::string differenceWords(const ValueDifference &d) {
    // A stray line has no stored counterpart, so only the file's side is worded.
    if (d.name == "block") return "a line no rule writes: " + d.file;
    return d.name + " stored " + shown(d.stored) + ", file has " + shown(d.file);
}

}  // namespace slhost
