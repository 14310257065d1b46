// Every state that a power cut may leave in the configuration directory,
// built from a writer's record (crash_record.h) under one of two models of
// what reaches storage; both are described in docs/testing.md.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "crash_record.h"

namespace sltest {
namespace crash {

enum class Model {
    // Unsynced file data: lost or any prefix; directory operations after the
    // directory's last fsync: a suffix of them lost; fsync covers what it names.
    Posix,
    // ext4 data=ordered: one journal of every directory and inode change, in
    // order, committed whole up to any fsync; a file's data is flushed before
    // a rename of it replaces another file; other unsynced data as above.
    Ext4Ordered,
};
const char *modelName(Model model);

// What one name holds in a crash state.
struct Entry {
    std::string name;
    int inode;
    size_t length;  // bytes of the inode's data that reached storage
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

struct CrashState {
    size_t cut;      // records that had been made when the power went
    bool returned;   // the writer's Return record among them
    std::vector<Entry> entries;
    const Entry *find(const std::string &name) const;
};

// The record with its initial files, and the bytes each inode is given in
// all (writes only ever append, so any state's data is a prefix of these).
class History {
public:
    History(std::vector<Record> records, std::vector<InitialFile> initial);
    const std::vector<Record> &records() const { return records_; }
    const std::string &data(int inode) const;
    std::string bytes(const Entry &e) const { return data(e.inode).substr(0, e.length); }
    bool holds(const Entry &e, const std::string &bytes) const;
    // The directory as it stands after the whole record, everything on storage.
    CrashState final() const;
    // The contents that name took, in order, with everything on storage: the
    // first is what it held at the start ("" with present false for none).
    struct Version {
        bool present;
        std::string bytes;
    };
    std::vector<Version> versions(const std::string &name) const;
    const std::vector<InitialFile> &initial() const { return initial_; }

private:
    std::vector<Record> records_;
    std::vector<InitialFile> initial_;
    std::vector<std::string> data_;
};

// Calls visit for every crash state of every cut (none made to all made);
// the number of states visited. The file at watched is taken at every length
// its data may have; any other file (nothing reads it: the next writer
// removes it) at its shortest, its longest and one length between. An empty
// watched takes every file at every length.
size_t forEachCrashState(const History &history, Model model, const std::string &watched,
                         const std::function<void(const CrashState &)> &visit);

// The record without the records of one kind (a mutation of the writer).
std::vector<Record> without(const std::vector<Record> &records, Op op);

}  // namespace crash
}  // namespace sltest
