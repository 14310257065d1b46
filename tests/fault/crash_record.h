// Records what a writer does to the configuration directory, in order, so
// that the crash states a power cut may leave can be built from it. The crash
// test binary is linked with --wrap for each call below (SL_CRASH_OPS in
// tests/CMakeLists.txt), as the fault sweep is; every call goes on to the
// system unchanged.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sltest {
namespace crash {

enum class Op {
    Create,    // name made for a new inode (open with O_CREAT)
    Write,     // bytes appended to an inode (handed to the file by a flush or close)
    FileSync,  // fsync or fdatasync of a file
    DirSync,   // fsync of the directory
    Rename,    // name -> to, replacing whatever to named
    Unlink,    // name removed
    Mode,      // fchmod
    Owner,     // fchown
    Return,    // the writer returned: its answer is given
    Unmodeled  // a call on the directory that the models do not cover (fails the test)
};

struct Record {
    explicit Record(Op kind) : op(kind) {}
    Op op;
    int inode = -1;
    std::string name;   // Create, Rename (from), Unlink; what Unmodeled was
    std::string to;     // Rename
    std::string bytes;  // Write
    mode_t mode = 0;    // Create (the mode the inode got), Mode
    uid_t uid = 0;      // Create, Owner
    gid_t gid = 0;      // Create, Owner
};

// An inode that stood in the directory when recording began.
struct InitialFile {
    std::string name;
    int inode;
    std::string bytes;
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

// Starts recording the calls on entries of dir (an absolute path without a
// trailing slash); the regular files in it are taken as they stand, fully on
// storage.
void startRecording(const std::string &dir);
// Ends recording; the files found at the start, and the calls since.
std::vector<Record> stopRecording(std::vector<InitialFile> *initial);
const char *opName(Op op);

}  // namespace crash
}  // namespace sltest
