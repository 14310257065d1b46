/*
 * Works out, for each stored rule that logs to a file, how big the file is, what limit it has and
 * how much room its file system offers, and words the result as text and as JSON. capacityOf makes
 * one pass over the rules, asks the given probe about each directory once and groups the rules by
 * mounted file system; probeFileSystem answers such a question from the running system. A group's
 * flags are derived from its sums when asked for, not stored. capacityText, filesJson and
 * capacityJson only read a finished Capacity and share fileWords and roomWords, so both outputs
 * use the same words.
 */
#include "capacity.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "destination_state.h"
#include "posix.h"
#include "rule_params.h"
#include "terminal_text.h"

namespace slhost {

namespace {

// The kinds of file system a gateway's logs land on, by statfs's f_type.
struct FileSystemKind {
    long type;
    const char *name;
    bool ramBacked;  // what it holds is RAM: a log there fills the memory
};
constexpr long kJffs2Magic = 0x72b6;  // not in every linux/magic.h
constexpr long kUbifsMagic = 0x24051905;
// The casts matter where long has 32 bits: ramfs's 0x858458f6 does not fit there, and a braced
// initialiser refuses to narrow it.
constexpr FileSystemKind kFileSystemKinds[] = {
    {TMPFS_MAGIC, "tmpfs", true},
    {static_cast<long>(RAMFS_MAGIC), "ramfs", true},
    {kJffs2Magic, "jffs2", false},
    {kUbifsMagic, "ubifs", false},
    {SQUASHFS_MAGIC, "squashfs", false},
    {static_cast<long>(OVERLAYFS_SUPER_MAGIC), "overlay", false},
    {EXT4_SUPER_MAGIC, "ext4", false},  // ext2 and ext3 share it
    {static_cast<long>(BTRFS_SUPER_MAGIC), "btrfs", false},
    {XFS_SUPER_MAGIC, "xfs", false},
};

const FileSystemKind *kindOf(long type) {
    for (const FileSystemKind &k : kFileSystemKinds) {
        if (k.type == type) return &k;
    }
    // A type outside the table has no name and does not count as RAM-backed, so its rules raise no
    // flags.
    return nullptr;
}

// "/var/log" gives "/var", while "/var" and a name without a slash give "/". The result is never
// empty, so a walk upwards reaches "/" and ends there.
std::string parentOf(const std::string &dir) {
    const size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return dir.substr(0, slash);
}

// A mount point as /proc/self/mountinfo writes it: blanks and backslashes as octal escapes.
std::string unescapedMountPoint(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape is a backslash and three octal digits: "/mnt/my\040disk" becomes "/mnt/my
        // disk", as octal 040 is 32, the blank. The length test keeps a backslash too near the end
        // as plain text.
        if (text[i] == '\\' && i + 3 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Where the directory's file system is mounted: the longest mount point above
// it (a bind mount shares its device with its source, so the device alone
// cannot tell).
std::string mountPointOf(const std::string &dir) {
    char resolved[PATH_MAX];
    // The kernel lists mount points without symbolic links, so the directory is resolved before it
    // is compared. If that fails, the path is compared as given.
    const std::string real = realpath(dir.c_str(), resolved) != nullptr ? resolved : dir;
    std::istringstream in(slsys::readWhole("/proc/self/mountinfo"));
    std::string best = "/";
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        point = unescapedMountPoint(point);
        // The added slash makes the match end at a whole path component: "/var/log" is above
        // "/var/log/a" but not above "/var/logs". "/" is tested apart, because "//" would match
        // nothing.
        const bool above = point == "/" || real == point || real.compare(0, point.size() + 1, point + "/") == 0;
        if (above && point.size() > best.size()) best = point;
    }
    return best;
}

// {1, 2, 5} reads "1, 2 and 5", {1, 2} reads "1 and 2", and an empty list gives "".
std::string numbers(const std::vector<int> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        s += (i == 0 ? "" : i + 1 == v.size() ? " and " : ", ") + std::to_string(v[i]);
    }
    return s;
}

std::string rulesWord(const std::vector<int> &v) { return (v.size() == 1 ? "rule " : "rules ") + numbers(v); }

const char *keptWord(LimitKept k) {
    switch (k) {
        case LimitKept::kNoLimit: return "none";
        case LimitKept::kKept: return "kept";
        case LimitKept::kNotKept: return "not-kept";
        case LimitKept::kUnknown: break;
    }
    return "unknown";
}

// A rule's own value as the module reads it ("" when it holds none).
std::string valueOf(const StoredRule &r, uint16_t id) {
    for (const StoredParam &p : r.params) {
        if (p.id == id) return p.value;
    }
    return "";
}

// The order of the tests counts. A rule without a limit is settled first, whatever is known of the
// daemon. After that, a file not read, a rule not in it or a block without a size value all mean
// unknown, not "not kept"; only an explicit kNoSizeLimit in the daemon's block says the limit was
// dropped.
LimitKept keptBy(const std::map<int, RuleValues> &daemonBlocks, bool daemonFileRead, int rule, long long limit) {
    if (limit <= 0) return LimitKept::kNoLimit;
    if (!daemonFileRead) return LimitKept::kUnknown;
    const auto block = daemonBlocks.find(rule);
    if (block == daemonBlocks.end()) return LimitKept::kUnknown;  // not (yet) in what the daemon runs
    const auto size = block->second.values.find(paramNameOf(kMaximumSizeId));
    if (size == block->second.values.end()) return LimitKept::kUnknown;
    return size->second == kNoSizeLimit ? LimitKept::kNotKept : LimitKept::kKept;
}

}  // namespace

// The log directory may not exist yet, so the nearest existing directory above it is asked
// instead: for "/var/log/a/b" with only "/var/log" present, the facts are those of "/var/log". On
// failure found is not set and fault says why.
FileSystemFacts probeFileSystem(const std::string &dir) {
    FileSystemFacts f;
    std::string at = dir.empty() ? "/" : dir;
    struct stat st{};
    while (stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (at == "/") {
            f.fault = dir + ": " + strerror(errno);
            return f;
        }
        at = parentOf(at);
    }
    f.device = st.st_dev;
    f.mount = mountPointOf(at);
    struct statfs kind{};
    struct statvfs room{};
    if (statfs(at.c_str(), &kind) != 0 || statvfs(at.c_str(), &room) != 0) {
        f.fault = at + ": " + strerror(errno);
        return f;
    }
    // Cast like the constants in kFileSystemKinds, so that kindOf compares equal values whatever
    // the width of f_type.
    f.type = static_cast<long>(kind.f_type);
    f.total = static_cast<unsigned long long>(room.f_blocks) * room.f_frsize;
    // Block counts are in units of f_frsize, not f_bsize. f_bavail leaves out the blocks reserved
    // for root, so free can be less than what root could still write.
    f.free = static_cast<unsigned long long>(room.f_bavail) * room.f_frsize;
    f.found = true;
    return f;
}

std::string FileSystemRoom::typeName() const {
    const FileSystemKind *k = kindOf(facts.type);
    return k != nullptr ? k->name : "";
}

bool FileSystemRoom::ramBacked() const {
    const FileSystemKind *k = kindOf(facts.type);
    return k != nullptr && k->ramBacked;
}

// Two rules limited to 40 MiB each on a 64 MiB tmpfs over-commit it (80 > 64); limits that add up
// to exactly its size do not. Unlimited rules add nothing to the sum and are flagged separately.
bool FileSystemRoom::overCommitted() const {
    // A ramfs has no size of its own: only RAM bounds it.
    return ramBacked() && facts.total > 0 && static_cast<unsigned long long>(limits) > facts.total;
}

// Warnings are for RAM-backed file systems only. On any other kind the list is empty even when a
// file is past its limit, which still shows in fileWords and in the JSON.
std::vector<std::string> FileSystemRoom::flags() const {
    std::vector<std::string> out;
    if (!ramBacked()) return out;
    for (int rule : unlimited) {
        out.push_back("rule " + std::to_string(rule) + " has no size limit on a RAM-backed file system: its file can fill the RAM");
    }
    if (overCommitted()) {
        std::vector<int> limited;
        for (int rule : rules) {
            // The sum holds only the limited rules' limits, so the message must name only those.
            if (std::find(unlimited.begin(), unlimited.end(), rule) == unlimited.end()) limited.push_back(rule);
        }
        out.push_back("the limits of " + rulesWord(limited) + " add up to " + bytesText(limits) + ", more than the " +
                      bytesText(static_cast<long long>(facts.total)) + " it holds");
    }
    for (int rule : pastLimit) out.push_back("rule " + std::to_string(rule) + "'s file has grown past its limit");
    return out;
}

Capacity capacityOf(const std::vector<StoredRule> &rules, const std::map<int, RuleValues> &daemonBlocks,
                    bool daemonFileRead, const FileSystemProbe &probe) {
    Capacity c;
    // Many rules share a directory: each is asked of the file system once.
    std::map<std::string, FileSystemFacts> probed;
    for (const StoredRule &r : rules) {
        const RuleValues asRead = storedValuesAsRead(r);
        // The at() calls here and below throw if a name is absent, so storedValuesAsRead has to
        // supply the destination, location and name of every rule, whatever its destination.
        if (asRead.values.at(paramNameOf(kDestinationId)) != "file") continue;
        FileLimit f;
        f.rule = r.instance;
        const std::string location = asRead.values.at(paramNameOf(kLocationId));
        f.path = destinationTargetOf("file", location.empty() ? "/" : location, asRead.values.at(paramNameOf(kNameId)),
                                     "", "");
        // KiB as the module reads them; bytes as it writes them.
        f.limit = static_cast<long long>(moduleNumber(valueOf(r, kMaximumSizeId))) * 1024;
        struct stat st{};
        // A missing file or directory is normal before the first message and leaves size at its
        // default, which later code tests as below zero. Other errors, such as a denied search
        // permission, are kept as a fault.
        if (stat(f.path.c_str(), &st) == 0) {
            f.size = static_cast<long long>(st.st_size);
        } else if (errno != ENOENT && errno != ENOTDIR) {
            f.sizeFault = strerror(errno);
        }
        f.kept = keptBy(daemonBlocks, daemonFileRead, f.rule, f.limit);
        c.files.push_back(f);

        const std::string dir = parentOf(f.path);
        auto known = probed.find(dir);
        if (known == probed.end()) known = probed.emplace(dir, probe(dir)).first;
        const FileSystemFacts &facts = known->second;
        FileSystemRoom *room = nullptr;
        for (FileSystemRoom &s : c.systems) {
            // Different directories on one mount share its room, so their limits must be summed
            // together. The device alone would merge bind mounts of one source. A group keeps the
            // facts of the first directory that opened it.
            if (s.facts.found == facts.found && s.facts.device == facts.device && s.facts.mount == facts.mount) room = &s;
        }
        if (room == nullptr) {
            c.systems.push_back({facts, {}, 0, {}, {}});
            // Taken after push_back, which may move the vector's elements; the pointer is looked
            // up afresh for each rule and not kept beyond it.
            room = &c.systems.back();
        }
        room->rules.push_back(f.rule);
        if (f.limited()) {
            room->limits += f.limit;
        } else {
            room->unlimited.push_back(f.rule);
        }
        if (f.pastLimit()) room->pastLimit.push_back(f.rule);
    }
    return c;
}

// 1023 gives "1023 bytes", 1536 gives "1.5 KiB". Values beyond the last unit stay in TiB, and
// negative ones are scaled alike.
std::string bytesText(long long bytes) {
    if (bytes < 1024 && bytes > -1024) return std::to_string(bytes) + " bytes";
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes) / 1024;
    size_t u = 0;
    while ((v >= 1024 || v <= -1024) && u + 1 < sizeof units / sizeof units[0]) {
        v /= 1024;
        ++u;
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f %s", v, units[u]);
    return text;
}

namespace {

// A file's size beside its limit, for the status line and the page alike.
std::string fileWords(const FileLimit &f) {
    std::string words;
    if (!f.sizeFault.empty()) {
        words = "size unknown (" + f.sizeFault + ")";
    } else {
        words = f.size < 0 ? "no file yet" : bytesText(f.size);
    }
    if (!f.limited()) return words + ", no limit";
    // The joining words depend on the size: "512.0 KiB of its limit 1.0 MiB", but "no file yet,
    // limit 1.0 MiB". An unknown size takes the second form too.
    words += f.pastLimit() ? ", past its limit of " : f.size < 0 ? ", limit " : " of its limit ";
    words += bytesText(f.limit);
    if (f.kept == LimitKept::kNotKept) words += std::string(" (") + kLimitNotEnforced + ")";
    if (f.kept == LimitKept::kUnknown) words += " (whether the daemon keeps it is not known yet)";
    return words;
}

// A file system's kind, size and free space against its rules' limits.
std::string roomWords(const FileSystemRoom &s) {
    if (!s.facts.found) return rulesWord(s.rules) + ": " + s.facts.fault;
    std::string words = s.typeName().empty() ? "" : s.typeName() + (s.ramBacked() ? " (RAM-backed), " : ", ");
    // A total of zero, as ramfs reports, means that no size is known, not that the file system is
    // full.
    words += s.facts.total > 0 ? bytesText(static_cast<long long>(s.facts.total)) + ", " +
                                     bytesText(static_cast<long long>(s.facts.free)) + " free"
                               : "no size of its own";
    return words + "; " + rulesWord(s.rules) + ", limits adding up to " + bytesText(s.limits);
}

}  // namespace

std::string capacityText(const Capacity &c) {
    if (c.files.empty()) return "";
    std::string out = "log files:\n";
    for (const FileLimit &f : c.files) {
        // The path comes from the rule's values, so it is escaped before printing; the line's own
        // newline is added afterwards so that it survives.
        out += "  rule " + std::to_string(f.rule) + " " + terminalSafe(f.path + ": " + fileWords(f), Newlines::kEscape) + "\n";
    }
    out += "file systems of the log files:\n";
    for (const FileSystemRoom &s : c.systems) {
        out += "  " + terminalSafe((s.facts.found ? s.facts.mount + ": " : "") + roomWords(s), Newlines::kEscape) + "\n";
        // Flags are built from fixed words and numbers only and need no escaping.
        for (const std::string &flag : s.flags()) out += "    " + flag + "\n";
    }
    return out;
}

Json filesJson(const Capacity &c) {
    Json items = Json::array();
    for (const FileLimit &f : c.files) {
        // A file not there yet and a rule without a limit give an empty Json rather than -1 or 0.
        // The words go out without capacityText's terminal escaping.
        Json o{{"rule", f.rule}, {"path", f.path}, {"size", f.size < 0 ? Json() : Json(f.size)},
               {"limit", f.limited() ? Json(f.limit) : Json()}, {"limit_kept", keptWord(f.kept)},
               {"past_limit", f.pastLimit()}, {"words", fileWords(f)}};
        if (f.kept == LimitKept::kNotKept) o["note"] = kLimitNotEnforced;
        if (!f.sizeFault.empty()) o["fault"] = f.sizeFault;
        items.push_back(std::move(o));
    }
    return items;
}

Json capacityJson(const Capacity &c) {
    Json items = Json::array();
    for (const FileSystemRoom &s : c.systems) {
        Json o{{"rules", s.rules}, {"limits", s.limits}, {"unlimited", s.unlimited}, {"past_limit", s.pastLimit},
               {"words", roomWords(s)}, {"flags", s.flags()}};
        // A group has either fault or the keys from mount to over_committed, so a reader must look
        // for fault before using those.
        if (!s.facts.found) {
            o["fault"] = s.facts.fault;
        } else {
            o["mount"] = s.facts.mount;
            o["type"] = s.typeName();
            o["ram_backed"] = s.ramBacked();
            o["size"] = s.facts.total;
            o["free"] = s.facts.free;
            o["over_committed"] = s.overCommitted();
        }
        items.push_back(std::move(o));
    }
    return items;
}

}  // namespace slhost
