// Fails one file operation of the module on demand. The fault test binary is
// linked with --wrap for each operation below, so the module's calls land here
// and go on to the system unless the armed count runs out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sltest {

enum class FileOp { Open, Stat, Unlink, Owner, Mode, Buffer, Read, Write, Flush, Sync, Rename, Close, Count };

struct FaultPlan {
    // Operations counted since arm(); the one numbered failAt (from 1) fails.
    size_t counted = 0;
    size_t failAt = 0;  // 0: none fails, only counted
    bool armed = false;
    FileOp failed = FileOp::Count;  // which kind failed, Count when none did
    // The file it failed on (a descriptor's or stream's path as /proc/self/fd
    // tells it), and how many operations of its kind that file had seen since
    // arm(), the failed one included.
    std::string failedOn;
    size_t failedNth = 0;
    // The syncs and renames since arm(), in order: "fsync PATH", "rename FROM TO"
    // (a descriptor's path as /proc/self/fd tells it).
    std::vector<std::string> durability;
};

FaultPlan &faultPlan();
void arm(size_t failAt);
void disarm();
const char *opName(FileOp op);

// Another process's move between the writer's removal of the temporary path
// and its open: right after the next unlink of path, a symbolic link to
// target stands there. Once; cleared with an empty path.
void plantLinkAfterUnlink(const std::string &path, const std::string &target);

}  // namespace sltest
