// What the real-daemon tests share: the sandbox they run in, the module's
// entry point with a scripted framework, message senders and receivers.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fake_framework.h"
#include "module_host.h"
#include "needs.h"
#include "sandbox.h"

namespace sldaemon {

// Set in the re-executed test process: the state directory of its sandbox.
constexpr char kStateEnv[] = "SL_DAEMON_TEST_STATE";
// Set when no sandbox can be made here: why.
constexpr char kUnavailableEnv[] = "SL_DAEMON_TEST_UNAVAILABLE";

// Empty when the test has what it needs; else what is missing.
std::string missingNamespaces();
std::string missingDaemon();
// Ends the test, naming what is missing, unless the sandbox and the daemon are there (needs.h).
#define REQUIRE_SANDBOX()                                         \
    do {                                                          \
        SL_NEED("namespaces", ::sldaemon::missingNamespaces());   \
        SL_NEED("daemon", ::sldaemon::missingDaemon());           \
    } while (0)

const sandbox::Layout &layout();
// Scratch directory of this test inside the state directory.
std::string workDir();

// Runs a program; its standard output and error are returned in *output.
int runProgram(const std::vector<std::string> &args, std::string *output = nullptr);

// A user-space message through the private /dev/log, as a program would send it.
void sendUser(const std::string &level, const std::string &tag, const std::string &text);
// A kernel log line ("<6>eth0: link up") into the kmsg stand-in.
void sendKernel(const std::string &line);

// Polls until pred holds or the deadline passes; returns pred's last answer.
bool waitFor(const std::function<bool()> &pred,
             std::chrono::milliseconds deadline = std::chrono::seconds(20));
size_t countOf(const std::string &haystack, const std::string &needle);
// The file's bytes, or an empty text when it does not exist.
std::string contents(const std::string &path);

// Process ids whose first argument is exactly argv0.
std::vector<pid_t> processesNamed(const std::string &argv0);
void reapChildren();

// The stand-in's record of the daemon's messages, and its reload count.
std::string daemonLog();
size_t reloadsFinished();
bool daemonAccepting();  // the daemon has opened its log socket

// Set to a target build's directory: its libsyslogng.so runs through its
// module shim under qemu instead of the module linked in.
constexpr char kTargetBuildEnv[] = "SL_TARGET_BUILD";
std::string targetBuild();
// Where the tests' requests go: the linked module, or the target's.
modulehost::ModuleHost &moduleHost();

// The module's entry point with a scripted framework.
class Module {
public:
    sltest::FakeFramework db;
    int32_t request(uint32_t opFlags, ObjRecord *objList = nullptr, uint32_t notifyId = 0,
                    ParamRecord *params = nullptr, int32_t status = 0);
    int32_t startup() { return request(SL_OP_INIT); }
    int32_t stop() { return request(SL_OP_UNINIT); }
    int32_t change(sltest::ObjList &list) { return request(SL_OP_MODIFY, list.head()); }
    int32_t live(int instance, int connection, const std::string &action);
};

// Makes PATH's syslog-ng a program that does nothing, for tests whose files
// must never be run by a daemon.
void useInertDaemon();

// Expects the stock daemon to accept the file (syntax check on the adapted copy).
void expectDaemonAccepts(const std::string &file);

// Receivers of the remote and live-log destinations.
class UdpListener {
public:
    UdpListener();  // 127.0.0.1, a free port
    ~UdpListener();
    int port() const { return port_; }
    const std::string &received();  // everything so far, one datagram a line

private:
    int fd_;
    int port_;
    std::string got_;
};

class DgramListener {
public:
    explicit DgramListener(std::string path);
    ~DgramListener();
    const std::string &received();

private:
    std::string path_;
    int fd_;
    std::string got_;
};

}  // namespace sldaemon
