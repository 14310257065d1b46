// What every fuzz target shares: a private scratch root standing in for the
// file system, the recording process double, a captured module log, and the
// checks that abort the run when the module's file breaks an invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <utility>
#include <vector>

#include "fake_framework.h"
#include "syslogng.h"

namespace slfuzz {

// Made on first use: <build>/fuzz-scratch/<target>.XXXXXX, removed at exit.
class FuzzEnv {
public:
    static FuzzEnv &get(const char *target);

    const std::string &root() const { return root_; }
    std::string confPath() const;
    std::string tmpConfPath() const;

    // Before each input: no configuration file, no recorded calls, no log
    // records, log controls at their most verbose.
    void reset();

    // The configuration file's bytes, or "" with exists false.
    std::string conf(bool *exists = nullptr) const;
    void setConf(const std::string &bytes) const;

    // Startup through the handler on framework's data model, as the ground a
    // change or a notification works on; no recorded process calls after it.
    // The file it left, or "" with exists false.
    std::string startUp(sltest::FakeFramework &framework, bool *exists) const;

    // Every Nth call (SL_FUZZ_DAEMON_EVERY, default 200; 1 checks every file)
    // hands the current file to syslog-ng --syntax-only and aborts if refused.
    void sampleDaemonCheck();

private:
    explicit FuzzEnv(const char *target);
    std::string root_;
    unsigned long daemonEvery_ = 200;
    unsigned long daemonCalls_ = 0;
};

// Aborts with the message and the file in question on stderr.
[[noreturn]] void fail(const std::string &what, const std::string &bytes);

// The lines of bytes, each without its '\n'; a last line without one is kept.
std::vector<std::string> splitLines(const std::string &bytes);

// Every line one of the writer's shapes; every start marker paired with its
// end marker, no marker twice. Aborts otherwise.
void checkModuleFile(const std::string &bytes);

// The same for a run of lines that the writer appended as one block.
void checkAppendedBlock(const std::string &appended);
// A file that startup rebuilt: no two rule blocks write one file (its path
// with repeated slashes and "." and ".." parts resolved) or send to one address
// and port, and no file rule writes the console's or the telnet terminal's
// device or into the module's own directory; ports are UDP ports. And what
// the daemon itself would refuse: a path whose text holds "../" or "/..", one
// longer than the 1004 bytes it tells apart, an address text beyond 63 bytes.
void checkOneDestinationPerRule(const std::string &bytes);
// Repeated slashes folded, "." parts dropped, ".." parts taking back the one
// before them: the file a path names, links aside.
std::string resolvedPath(const std::string &path);

// Whether a filter pattern, as the writer puts it between quotes, keeps
// every byte literal (alnum, backslash escape, or a documented replacement).
// Sets why on failure.
bool filterPatternSafe(const std::string &pattern, std::string *why);

// The structured targets read a small line-based script, so that seeds are
// the tests' cases written out and mutations stay meaningful:
//   db <path>              a listed instance; the v lines after it are its values
//   dbobj                  the listed instance's values continue in a second object
//   dbfail <code> <path>   reading this path from the database fails
//   v <id> <value>         a stored parameter
//   obj <op> <path>        an object of the request; the p lines after it are its parameters
//   p <id> <value>         a parameter of the request object
//   notify <id>            the notification id
//   n <name> <value>       a notification parameter
//   file <bytes>           a line of the configuration file found at startup
// Values take \n for a line end and \\ for a backslash; unknown lines are skipped.
struct Script {
    struct Object {
        uint32_t operation;
        std::string path;
        std::vector<sltest::StoredParam> params;
    };
    std::vector<Object> objects;
    uint32_t notifyId = SL_NOTIFY_WEB_LOG;
    std::vector<std::pair<std::string, std::string>> notifyParams;
    std::string file;
    bool hasFile = false;
};

// Parses the script and loads its data model into framework.
Script parseScript(const uint8_t *data, size_t size, sltest::FakeFramework &framework);

// The data model's name of a parameter id.
std::string paramName(uint16_t id);

}  // namespace slfuzz
