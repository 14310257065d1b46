/*
 * Gives each fuzzing process one scratch tree, points the module at it, and turns input bytes into
 * a scripted data model. A target fetches the environment through get(), calls reset() before it
 * parses an input, runs the handler and then reads the resulting file back with conf(). The tree,
 * the process double, the log capture and the module's globals outlive an input, so reset() has to
 * come first. The counters behind the daemon sampling run on across inputs. A broken expectation
 * ends in fail(), which stops the process.
 */
#include "fuzz_env.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "daemon_check.h"
#include "files.h"
#include "kelto_double.h"
#include "log_capture.h"
#include "sl_paths.h"
#include "syslogng.h"

namespace slfuzz {

namespace {

// A second copy of root_, because an atexit handler takes no argument. The FuzzEnv static is
// destroyed before removeRoot runs, as its constructor finishes after the atexit call, so the
// handler could not read root_ at that point.
std::string g_root;
void removeRoot() {
    if (!g_root.empty()) sltest::removeTree(g_root);
}

// The log goes to the capture, never to the host's system log; records of
// one input are dropped before the next.
sltest::LogCapture &logCapture() {
    static sltest::LogCapture capture;
    return capture;
}

}  // namespace

FuzzEnv::FuzzEnv(const char *target) {
    sltest::makeDirs(SL_FUZZ_SCRATCH);
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real
    // directory name afterwards. It creates the last path part alone, which is why the parent is
    // made first.
    std::string pattern = std::string(SL_FUZZ_SCRATCH) + "/" + target + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        perror(pattern.c_str());
        abort();
    }
    root_ = g_root = pattern;
    sltest::makeDirs(root_ + "/opt/brevok/etc");
    sltest::makeDirs(root_ + "/proc");  // empty: no daemon runs
    sltest::makeDirs(root_ + "/daemon");
    // The pointer leads into root_, which nothing changes later, so it stays valid as long as the
    // environment lives.
    sl::setTestRoot(root_.c_str());
    atexit(removeRoot);
    // Text that does not start with a number parses as 0, which turns the daemon checks off.
    if (const char *every = getenv("SL_FUZZ_DAEMON_EVERY")) daemonEvery_ = strtoul(every, nullptr, 10);
    logCapture();
}

// The target name counts on the first call alone; later calls return the same environment whatever
// they pass.
FuzzEnv &FuzzEnv::get(const char *target) {
    static FuzzEnv env(target);
    return env;
}

std::string FuzzEnv::confPath() const { return root_ + sl::kConfPath; }
std::string FuzzEnv::tmpConfPath() const { return root_ + sl::kTmpConfPath; }

// Many inputs run in one process, so anything left over would make a result depend on earlier
// inputs and a failure hard to replay from its own input. The unlink results are ignored because a
// file that is already missing is the wanted state.
void FuzzEnv::reset() {
    unlink(confPath().c_str());
    unlink(tmpConfPath().c_str());
    sltest::KeltoDouble::instance().reset();
    logCapture().clear();
    unlibsyslogngLogLevel = 7;
    unlibsyslogngLogType = 1;
    pxSlToCall = nullptr;
}

// A missing file and an empty one both return "", so only exists tells them apart.
std::string FuzzEnv::conf(bool *exists) const {
    const bool there = sltest::fileExists(confPath());
    if (exists) *exists = there;
    return there ? sltest::readFile(confPath()) : std::string();
}

void FuzzEnv::setConf(const std::string &bytes) const { sltest::writeFile(confPath(), bytes); }

std::string FuzzEnv::startUp(sltest::FakeFramework &framework, bool *exists) const {
    SlRequest start;
    memset(&start, 0, sizeof start);
    start.opFlags = SL_OP_INIT;
    sl_syslogng_handler(framework.table(), &start);
    const std::string bytes = conf(exists);
    // Dropping the calls that startup made lets a target count those of its own request, where
    // exactly one reload is expected.
    sltest::KeltoDouble::instance().reset();
    return bytes;
}

void FuzzEnv::sampleDaemonCheck() {
    // Zero is tested first, which also keeps it out of the modulo. With 200, calls 200, 400 and so
    // on go through; a turn that finds no file is used up all the same.
    if (daemonEvery_ == 0 || ++daemonCalls_ % daemonEvery_ != 0) return;
    if (!sltest::fileExists(confPath())) return;
    const sltest::DaemonVerdict verdict = sltest::checkWithDaemon(confPath(), root_ + "/daemon");
    if (!verdict.available) {
        static bool told = false;
        if (!told) fprintf(stderr, "syslog-ng is not installed: daemon checks skipped\n");
        told = true;
        daemonEvery_ = 0;
        return;
    }
    if (!verdict.accepted) fail("syslog-ng refuses the file\n" + verdict.output, conf());
}

// Written by length, since the bytes may hold a NUL. abort() skips the atexit handlers, so the
// scratch tree stays on disk after a failure.
void fail(const std::string &what, const std::string &bytes) {
    fprintf(stderr, "\n*** invariant broken: %s\n--- file (%zu bytes) ---\n", what.c_str(), bytes.size());
    fwrite(bytes.data(), 1, bytes.size(), stderr);
    fprintf(stderr, "\n--- end of file ---\n");
    abort();
}

namespace {

// One pass from left to right, so two backslashes followed by n give a backslash and an n, not a
// line end. Other escapes and a lone backslash at the end stay as they are.
std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits "word rest": the first blank-free word and everything after one blank.
std::pair<std::string, std::string> word(const std::string &line) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return {line, ""};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

// Text without a leading number gives 0. Callers narrow the result, so a parameter id of 65544
// becomes 8.
long number(const std::string &text) { return strtol(text.c_str(), nullptr, 10); }

}  // namespace

std::string paramName(uint16_t id) {
#define SL_FUZZ_PARAM_NAME(pid, pname) \
    if (id == (pid)) return pname;
    SL_RULE_PARAMS(SL_FUZZ_PARAM_NAME)
#undef SL_FUZZ_PARAM_NAME
    return "Other";
}

Script parseScript(const uint8_t *data, size_t size, sltest::FakeFramework &framework) {
    Script script;
    // The listed instances with their value objects, handed over at the end.
    std::vector<std::pair<std::string, std::vector<std::vector<sltest::StoredParam>>>> stored;
    std::vector<std::pair<std::string, int32_t>> failures;
    // The kind of entry that v and p lines attach to. A v line counts only after db and a p line
    // only after obj, so back() is never called on an empty list.
    enum { None, Stored, Object } last = None;
    for (const std::string &line : splitLines(std::string(reinterpret_cast<const char *>(data), size))) {
        const auto [key, rest] = word(line);
        if (key == "db") {
            // The value list starts with one empty object, so a v line straight after db has a
            // place to go.
            stored.push_back({unescape(rest), {{}}});
            last = Stored;
        } else if (key == "dbobj" && last == Stored) {
            stored.back().second.emplace_back();
        } else if (key == "dbfail") {
            const auto [code, path] = word(rest);
            failures.push_back({unescape(path), static_cast<int32_t>(number(code))});
        } else if (key == "v" && last == Stored) {
            const auto [id, value] = word(rest);
            stored.back().second.back().push_back({static_cast<uint16_t>(number(id)), unescape(value)});
        } else if (key == "obj" && script.objects.size() < 8) {
            const auto [op, path] = word(rest);
            script.objects.push_back({static_cast<uint32_t>(number(op)), unescape(path), {}});
            last = Object;
        } else if (key == "p" && last == Object && script.objects.back().params.size() < 32) {
            const auto [id, value] = word(rest);
            script.objects.back().params.push_back({static_cast<uint16_t>(number(id)), unescape(value)});
        } else if (key == "notify") {
            script.notifyId = static_cast<uint32_t>(number(rest));
        } else if (key == "n" && script.notifyParams.size() < 60) {
            const auto [name, value] = word(rest);
            script.notifyParams.push_back({unescape(name), unescape(value)});
        } else if (key == "file") {
            // splitLines took the line end off, so it is put back here. A bare "file" line adds an
            // empty line and still marks the file as present.
            script.file += unescape(rest) + "\n";
            script.hasFile = true;
        }
    }
    for (auto &[path, objects] : stored) {
        framework.addInstance(path, {});
        framework.setValues(path, objects);
    }
    for (const auto &[path, code] : failures) framework.failPath(path, code);
    return script;
}

}  // namespace slfuzz
