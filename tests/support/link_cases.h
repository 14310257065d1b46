// Destinations judged by what they are on the device: links, a bind mount, a
// location that does not exist yet, directories, sockets and the daemon's own
// sources. Shared by the module's tests (in a scratch root) and the proof
// with the real daemon (in its sandbox): each places the nodes and fills in
// the stand-ins of a case's paths, "%b" for a directory of its own, "%c" for
// the module's configuration directory, "%s" for the root the daemon's own
// sources live under.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sl_rule_params.h"

namespace sltest {

struct PathNode {
    enum Kind : uint8_t { Dir, Link, Bind, Socket, Fifo, File } kind;
    const char *path;
    const char *target;  // a link's text, a bind mount's source
};

struct PathRule {
    int instance;
    const char *location;
    const char *name;
    // A change of a stored rule that carries only this name (else an add).
    bool nameOnly = false;
};

struct LinkCase {
    const char *label;
    std::vector<PathNode> nodes;
    std::vector<PathRule> stored;  // in the file before the request, by startup
    std::vector<PathRule> request;  // one request
    // Refused: the rule of the request that fails, the parameter its error
    // names and the message; 0 when every rule is taken.
    int refused = 0;
    uint16_t paramId = 0;
    std::string message;
};

inline void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.label; }

// The stand-ins of text filled in.
inline std::string placed(const std::string &text, const std::string &base, const std::string &conf,
                          const std::string &sources) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'b' ? base : c == 'c' ? conf : c == 's' ? sources : std::string(1, c);
    }
    return out;
}

inline std::string inUseBy(int instance) {
    char message[64];
    snprintf(message, sizeof message, SL_FILE_IN_USE_MESSAGE, instance);
    return message;
}

// The rules of a case as startup finds them stored, in the framework's
// order: the stored ones, then the request's; a change by name alone stands
// for the stored rule under its new name.
inline std::vector<PathRule> storedForStartup(const LinkCase &c) {
    std::vector<PathRule> rules;
    for (const PathRule &r : c.request) {
        if (r.nameOnly) rules.push_back(PathRule{r.instance, c.stored[0].location, r.name});
    }
    if (!rules.empty()) return rules;
    rules = c.stored;
    rules.insert(rules.end(), c.request.begin(), c.request.end());
    return rules;
}

constexpr uint16_t kNameId = 5;
constexpr uint16_t kLocationId = 14;

inline const std::vector<LinkCase> &linkCases() {
    using N = PathNode;
    static const std::vector<LinkCase> cases = {
        {"LocationLinkedToTheConfigurationDirectory", {{N::Link, "%b/cfglink", "%c"}}, {},
         {{3, "%b/cfglink", "syslog-ng.conf"}}, 3, kLocationId, sl::kLocationReservedMessage},
        {"TemporaryFileThroughALink", {{N::Link, "%b/cfglink", "%c"}}, {},
         {{3, "%b/cfglink", "syslog-ng-tmp.conf"}}, 3, kLocationId, sl::kLocationReservedMessage},
        {"ReachedThroughALinkedParent", {{N::Link, "%b/optlink", "%c/.."}}, {},
         {{3, "%b/optlink/etc", "syslog-ng.conf"}}, 3, kLocationId, sl::kLocationReservedMessage},
        {"BelowItThroughALinkNotThereYet", {{N::Link, "%b/cfglink", "%c"}}, {},
         {{3, "%b/cfglink/new", "a.log"}}, 3, kLocationId, sl::kLocationReservedMessage},
        {"BelowItThroughALink", {{N::Dir, "%c/sub", nullptr}, {N::Link, "%b/sublink", "%c/sub"}}, {},
         {{3, "%b/sublink", "a.log"}}, 3, kLocationId, sl::kLocationReservedMessage},
        {"DotDotInsideALink", {{N::Dir, "%b/x/y", nullptr}, {N::Link, "%b/up", "x/y/../../../../../../../../../../../../../../../../../../../../%c"}},
         {}, {{3, "%b/up", "syslog-ng.conf"}}, 3, kLocationId, sl::kLocationReservedMessage},
        {"BindMountOfTheConfigurationDirectory", {{N::Dir, "%b/mnt", nullptr}, {N::Bind, "%b/mnt", "%c"}}, {},
         {{3, "%b/mnt", "syslog-ng.conf"}}, 3, kLocationId, sl::kLocationReservedMessage},
        {"LinkedRuleAmongOthers",
         {{N::Link, "%b/cfglink", "%c"}, {N::Dir, "%b/app", nullptr}}, {{2, "%b/app", "c.log"}},
         {{3, "%b/cfglink", "syslog-ng.conf"}, {4, "%b/app", "d.log"}}, 3, kLocationId,
         sl::kLocationReservedMessage},
        {"LinkToAnotherRulesDirectory",
         {{N::Dir, "%b/app", nullptr}, {N::Link, "%b/lnk", "app"}}, {{2, "%b/app", "c.log"}},
         {{3, "%b/lnk", "c.log"}}, 3, kNameId, inUseBy(2)},
        {"LinkToAnotherRulesDirectoryInOneRequest",
         {{N::Dir, "%b/app", nullptr}, {N::Link, "%b/lnk", "%b/app"}}, {},
         {{2, "%b/app", "c.log"}, {3, "%b/lnk", "c.log"}}, 3, kNameId, inUseBy(2)},
        {"LinkChain",
         {{N::Dir, "%b/app", nullptr}, {N::Link, "%b/l2", "app"}, {N::Link, "%b/l1", "l2"}},
         {{2, "%b/l1", "c.log"}}, {{3, "%b/app", "c.log"}}, 3, kNameId, inUseBy(2)},
        {"BindMountOfAnotherRulesDirectory",
         {{N::Dir, "%b/app", nullptr}, {N::Dir, "%b/mnt", nullptr}, {N::Bind, "%b/mnt", "%b/app"}},
         {{2, "%b/app", "c.log"}}, {{3, "%b/mnt", "c.log"}}, 3, kNameId, inUseBy(2)},
        {"AnotherNameInALinkedDirectory",
         {{N::Dir, "%b/app", nullptr}, {N::Link, "%b/lnk", "app"}}, {{2, "%b/app", "c.log"}},
         {{3, "%b/lnk", "d.log"}}, 0, 0, ""},
        {"LocationNotThereYet", {}, {{2, "%b/new", "c.log"}}, {{3, "%b/new/sub", "c.log"}}, 0, 0, ""},
        {"SameTextNotThereYet", {}, {{2, "%b/new", "c.log"}}, {{3, "%b/new/", "c.log"}}, 3, kNameId, inUseBy(2)},
        {"Directory", {{N::Dir, "%b/app/d.log", nullptr}}, {}, {{3, "%b/app", "d.log"}}, 3, kLocationId,
         sl::kFileIsDirectoryMessage},
        {"DirectoryByItsNameAlone", {{N::Dir, "%b/app/d.log", nullptr}}, {{3, "%b/app", "c.log"}},
         {{3, "%b/app", "d.log", true}}, 3, kNameId, sl::kFileIsDirectoryMessage},
        // Not the first rule of its directory: what is not a plain file is
        // told there too, where the directory is read once for its rules.
        {"DirectoryBesideAFile", {{N::Dir, "%b/app/d.log", nullptr}, {N::File, "%b/app/a.log", nullptr}}, {},
         {{2, "%b/app", "a.log"}, {3, "%b/app", "b.log"}, {4, "%b/app", "d.log"}}, 4, kLocationId,
         sl::kFileIsDirectoryMessage},
        {"SocketBesideAFile", {{N::Dir, "%b/app", nullptr}, {N::Socket, "%b/app/s.sock", nullptr}}, {},
         {{2, "%b/app", "a.log"}, {3, "%b/app", "s.sock"}}, 3, kLocationId, sl::kFileIsSocketMessage},
        {"Socket", {{N::Dir, "%b/app", nullptr}, {N::Socket, "%b/app/s.sock", nullptr}}, {},
         {{3, "%b/app", "s.sock"}}, 3, kLocationId, sl::kFileIsSocketMessage},
        {"FifoKept", {{N::Dir, "%b/app", nullptr}, {N::Fifo, "%b/app/f.fifo", nullptr}}, {},
         {{3, "%b/app", "f.fifo"}}, 0, 0, ""},
        {"TheDaemonsLogSocket", {}, {}, {{3, "%s/dev", "log"}}, 3, kLocationId, sl::kFileIsSourceMessage},
        {"TheKernelLog", {}, {}, {{3, "%s/proc", "kmsg"}}, 3, kLocationId, sl::kFileIsSourceMessage},
        {"TheKernelLogThroughALink", {{N::Link, "%b/k", "%s/proc"}}, {}, {{3, "%b/k", "kmsg"}}, 3, kLocationId,
         sl::kFileIsSourceMessage},
    };
    return cases;
}

}  // namespace sltest
