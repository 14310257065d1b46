// Each file rule's file against its size limit, whether the running daemon
// keeps that limit at all, and each file system the files are on against the
// limits that add up there: a log that fills a RAM disk or wears a flash is
// seen in the status before it does. Nothing here refuses a rule: the
// framework decides what rules exist; this only says what they may cost.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "datamodel_store.h"
#include "json.h"
#include "rule_block_reader.h"

namespace slhost {

inline constexpr char kLimitNotEnforced[] = "limit not enforced by this daemon";

// What the running daemon does with a rule's size limit, read from the file
// it runs (the stand-in runs a copy without file_size_limit()).
enum class LimitKept { kNoLimit, kKept, kNotKept, kUnknown };

struct FileLimit {
    int rule = 0;
    std::string path;      // where the daemon writes: LOCATION/NAME
    long long limit = 0;   // bytes, as the module writes file_size_limit(); 0 or below: none
    long long size = -1;   // the file's size now; -1 while there is no file
    std::string sizeFault; // why its size cannot be read (other than no file yet)
    LimitKept kept = LimitKept::kUnknown;
    bool limited() const { return limit > 0; }
    bool pastLimit() const { return limited() && size > limit; }
};

// What a directory's file system says of itself.
struct FileSystemFacts {
    bool found = false;     // false: fault says why
    std::string fault;
    dev_t device = 0;
    std::string mount;      // the highest directory on its device
    long type = 0;          // statfs f_type
    unsigned long long total = 0;  // bytes (statvfs f_blocks)
    unsigned long long free = 0;   // bytes free to a writer that is not root (f_bavail)
};

// The file system of a directory that may not exist yet: of its nearest
// ancestor that does.
using FileSystemProbe = std::function<FileSystemFacts(const std::string &dir)>;
FileSystemFacts probeFileSystem(const std::string &dir);

// A file system that file rules write to.
struct FileSystemRoom {
    FileSystemFacts facts;
    std::vector<int> rules;
    long long limits = 0;         // the sum of its rules' positive limits
    std::vector<int> unlimited;   // its rules without a limit
    std::vector<int> pastLimit;   // its rules whose file is past its limit

    // "tmpfs", "ramfs", "ext4", ...; "" for a kind the table does not name.
    std::string typeName() const;
    bool ramBacked() const;
    // The limits add up to more than it holds (a RAM-backed one with a size).
    bool overCommitted() const;
    // The warnings, one line each: a RAM-backed file system's rule without
    // a limit, its limits beyond its size, a file past its limit.
    std::vector<std::string> flags() const;
};

struct Capacity {
    std::vector<FileLimit> files;
    std::vector<FileSystemRoom> systems;
};

// The file rules of the database, their files' sizes now, and the file
// systems they are on. daemonBlocks: the rule blocks of the file the daemon
// runs; daemonFileRead false where it could not be read (nothing known of the
// limits kept).
Capacity capacityOf(const std::vector<StoredRule> &rules, const std::map<int, RuleValues> &daemonBlocks,
                    bool daemonFileRead, const FileSystemProbe &probe = probeFileSystem);

// The status's lines ("log files:", "file systems of the log files:") and its
// JSON members ("log_files", "capacity").
std::string capacityText(const Capacity &c);
Json filesJson(const Capacity &c);
Json capacityJson(const Capacity &c);

// A number of bytes for a person: "512 bytes", "12.5 KiB", "3.0 MiB".
std::string bytesText(long long bytes);

}  // namespace slhost
