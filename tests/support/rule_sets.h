// Random sets of 2 to 50 rules with deliberate collisions: one file in several
// spellings, one address in several spellings and on one port, the console's
// and the telnet terminal's devices as files, paths and address texts at the
// daemon's limits and one byte beyond, ports at the edges. Each rule knows the
// destination it claims, so that whoever feeds a set to the module can tell
// which rules must be refused: those with a value no rule may have, and those
// whose destination an earlier accepted rule has. A rule that collides with
// nothing is never refused.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fake_framework.h"

namespace sltest {

enum class Collision {
    None,         // its destination is its own (console and telnet are shared)
    SameFile,     // another rule of the set writes its file, maybe spelled otherwise
    SameAddress,  // another rule sends to its address and port, maybe spelled otherwise
    Device,       // a file rule onto the console's or the telnet terminal's device
    TooLong,      // a path or address text one byte beyond what the daemon tells apart
    EdgePort,     // port 0 or 65536
    Spurious,     // a path the daemon never opens: "../" or "/.." in its text
};

inline const char *collisionName(Collision c) {
    static const char *const names[] = {"none", "same file", "same address", "device file",
                                        "too long", "edge port", "spurious path"};
    return names[static_cast<int>(c)];
}

struct SetRule {
    int instance;
    std::vector<StoredParam> params;
    std::string key;  // the destination it claims; empty for a shared one
    bool valid;       // false: refused whatever came before
    Collision collision = Collision::None;
};

// The file a path names: repeated slashes folded, "." parts dropped.
inline std::string foldedPath(const std::string &path) {
    std::string out;
    size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/') ++at;
        const size_t end = path.find('/', at) == std::string::npos ? path.size() : path.find('/', at);
        const std::string part = path.substr(at, end - at);
        at = end;
        if (part.empty() || part == ".") continue;
        out += "/" + part;
    }
    return out.empty() ? "/" : out;
}

inline std::vector<SetRule> randomRuleSet(uint32_t seed) {
    std::mt19937 rng(seed);
    const auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    const std::vector<std::string> levels{"debug", "info", "warn", "err", "crit"};
    const std::vector<std::string> sources{"kernel", "user", "both"};
    // A location of 998 bytes: with a name of 5 the longest path, 1004 bytes.
    std::string long998 = "/var/log";
    while (long998.size() < 998) long998 += "/" + std::string(std::min<size_t>(200, 998 - long998.size() - 1), 'p');
    const std::vector<std::string> locations{"/var/log", "/var//log/", "/var/./log", "/var/log/."};
    // 192.0.2.K in four spellings, the last one the longest (63 bytes, its
    // zeros after a 0x: a decimal part padded with zeros is refused as octal).
    const auto addressSpelling = [&](int k) {
        const std::string d = std::to_string(k);
        const std::vector<std::string> forms{"192.0.2." + d, "0xc0.0.2." + d, "192.0." + std::to_string(512 + k),
                                             "0x" + std::string(63 - 9 - d.size(), '0') + "c0.0.2." + d};
        return forms[pick(forms.size())];
    };
    std::vector<SetRule> rules;
    const size_t count = 2 + pick(49);
    for (size_t i = 0; i < count; ++i) {
        SetRule r;
        r.instance = static_cast<int>(i) + 2;
        r.valid = true;
        r.params = {{8, sources[pick(sources.size())]}, {12, levels[pick(levels.size())]}};
        std::string location;
        std::string name;
        std::string address;
        int port = 514;
        switch (pick(11)) {
            case 0:
                r.params.push_back({9, pick(2) == 0 ? "console" : "telnet"});
                break;
            case 1:  // the devices of the base section's console and telnet
                if (pick(2) == 0) {
                    location = "/dev/";
                    name = "console";
                } else {
                    location = "/dev//pts";
                    name = "0";
                }
                r.valid = false;
                r.collision = Collision::Device;
                break;
            case 2:  // the longest path, or one byte more
                location = long998;
                name = pick(2) == 0 ? "a.log" : "ab.log";
                if (name == "ab.log") {
                    r.valid = false;
                    r.collision = Collision::TooLong;
                }
                break;
            case 3: case 4: case 5:  // one of three files, in any spelling
                location = locations[pick(locations.size())];
                name = "f" + std::to_string(pick(3)) + ".log";
                break;
            case 10: {  // the same files through a part the daemon calls spurious
                const char *const spurious[] = {"/var/log/sub/..", "/var/log/x..", "/var/..log"};
                location = spurious[pick(3)];
                name = "f" + std::to_string(pick(3)) + ".log";
                r.valid = false;
                r.collision = Collision::Spurious;
                break;
            }
            case 6:  // a file of its own
                location = "/var/log/own";
                name = "r" + std::to_string(r.instance) + ".log";
                break;
            case 7:  // an address text one byte beyond the longest
                address = "0x" + std::string(64 - 10, '0') + "c0.0.2.1";
                r.valid = false;
                r.collision = Collision::TooLong;
                break;
            case 8: {  // a port at an edge
                const int ports[] = {0, 1, 65535, 65536};
                port = ports[pick(4)];
                address = addressSpelling(1 + static_cast<int>(pick(2)));
                if (port == 0 || port == 65536) {
                    r.valid = false;
                    r.collision = Collision::EdgePort;
                }
                break;
            }
            default:  // one of two addresses, in any spelling, on one of two ports
                address = addressSpelling(1 + static_cast<int>(pick(2)));
                port = pick(2) == 0 ? 514 : 515;
                break;
        }
        if (!name.empty()) {
            r.params.push_back({9, "file"});
            r.params.push_back({14, location});
            r.params.push_back({5, name});
            r.key = "file " + foldedPath(location + "/" + name);
        } else if (!address.empty()) {
            r.params.push_back({9, "remote"});
            r.params.push_back({10, address});
            r.params.push_back({11, std::to_string(port)});
            in_addr parsed{};
            inet_aton(address.c_str(), &parsed);
            r.key = "udp " + std::to_string(parsed.s_addr) + ":" + std::to_string(port);
        }
        rules.push_back(r);
    }
    // Which valid rules share their destination with another rule of the set.
    std::map<std::string, int> claims;
    for (const SetRule &r : rules) {
        if (r.valid && !r.key.empty()) ++claims[r.key];
    }
    for (SetRule &r : rules) {
        if (r.valid && !r.key.empty() && claims[r.key] > 1) {
            r.collision = r.key.compare(0, 4, "file") == 0 ? Collision::SameFile : Collision::SameAddress;
        }
    }
    return rules;
}

// Which rules of the set, fed in order, must be accepted.
inline std::vector<bool> expectedAccepted(const std::vector<SetRule> &rules) {
    std::set<std::string> taken;
    std::vector<bool> accepted;
    for (const SetRule &r : rules) {
        const bool ok = r.valid && (r.key.empty() || taken.insert(r.key).second);
        accepted.push_back(ok);
    }
    return accepted;
}

}  // namespace sltest
