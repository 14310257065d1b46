// Process lookup against a process table under the scratch root. Every process
// that the table names is one that the test started itself.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "sl_messages.h"
#include "sl_paths.h"

namespace sltest {
namespace {

// A child process run under the given argument vector, killed and reaped at
// the end of the test.
class Child {
public:
    Child(const char *program, std::vector<std::string> args) {
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The close-on-exec pipe tells when the new command line is in place:
        // before the exec, cmdline still shows the test's own arguments.
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            execv(program, argv.data());
            const int err = errno;
            (void)!write(ready[1], &err, sizeof err);
            _exit(127);
        }
        close(ready[1]);
        if (pid_ > 0) {
            int err = 0;
            ssize_t got;
            do {
                got = read(ready[0], &err, sizeof err);
            } while (got < 0 && errno == EINTR);
            started_ = got == 0;
        }
        close(ready[0]);
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    std::string entry() const { return std::to_string(pid_); }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

// Names in the scratch process table, in the order in which readdir lists them.
std::vector<std::string> directoryOrder(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

// The first of the candidates in directory order, as a pid; -1 without one.
int32_t firstListed(const std::string &dir, const std::set<std::string> &candidates) {
    for (const std::string &name : directoryOrder(dir)) {
        if (candidates.count(name) != 0) return std::stoi(name);
    }
    return -1;
}


class ProcessLookup : public ModuleTest {
protected:
    ProcessLookup() : proc(scratch.path(sl::kProcPath)) { makeDirs(proc); }

    // A table entry for a process of ours, as the real table names it.
    void listProcess(const Child &child) const {
        ASSERT_TRUE(child.started());
        listAs(child.entry(), "/proc/" + child.entry());
    }
    void listAs(const std::string &name, const std::string &target) const {
        ASSERT_EQ(symlink(target.c_str(), (proc + "/" + name).c_str()), 0) << name;
    }
    // An entry whose command line file holds the given bytes.
    void listCmdline(const std::string &name, const std::string &bytes) const {
        makeDirs(proc + "/" + name);
        writeFile(proc + "/" + name + "/cmdline", bytes);
    }
    void unlist(const std::string &name) const {
        ASSERT_EQ(unlink((proc + "/" + name).c_str()), 0) << name;
    }

    const std::string proc;
};

// The four ways the daemon's name can stand in a command line. The path form
// never matches; the other three do.
struct Started {
    Child bare{"/bin/sleep", {"syslog-ng", "30"}};
    Child underPath{"/bin/sleep", {"/usr/sbin/syslog-ng", "30"}};
    Child wholeLineInOne{"/bin/sleep", {"syslog-ng -f /x", "30"}};
    Child withOptions;

    explicit Started(const std::string &followed)
        : withOptions("/usr/bin/tail", {"syslog-ng", "-f", followed}) {}
};

TEST_F(ProcessLookup, ReturnsEachMatchingProcessInDirectoryOrderAndSkipsTheOthers) {
    const std::string followed = scratch.path("/followed.log");
    writeFile(followed, "");
    Started children(followed);
    listProcess(children.bare);
    listProcess(children.underPath);
    listProcess(children.wholeLineInOne);
    listProcess(children.withOptions);
    // Entries that are not wholly a number lead to matching processes too, so
    // that examining them would show.
    listAs("self", "/proc/" + children.bare.entry());
    listAs("12abc", "/proc/" + children.bare.entry());
    // Numbers above the kernel's pid limit: never a real process.
    listCmdline("5000000", "");
    makeDirs(proc + "/5000001");  // no cmdline at all: the process has ended

    std::set<std::string> matching = {children.bare.entry(), children.wholeLineInOne.entry(),
                                      children.withOptions.entry()};
    // Taking the first match away each time shows every form found, in order.
    while (!matching.empty()) {
        const int32_t expected = firstListed(proc, matching);
        ASSERT_NE(expected, -1);
        EXPECT_EQ(sl_syslogng_getRunningStatus("syslog-ng"), expected);
        matching.erase(std::to_string(expected));
        unlist(std::to_string(expected));
    }
    EXPECT_EQ(sl_syslogng_getRunningStatus("syslog-ng"), -1);
    EXPECT_TRUE(log.syslog().empty());
}

// The number a name begins with, or -1: what a lookup that did not insist on
// the whole name would take for a process number.
long leadingNumber(const std::string &name) {
    char *end = nullptr;
    const long n = strtol(name.c_str(), &end, 10);
    return end == name.c_str() ? -1 : n;
}

TEST_F(ProcessLookup, NamesThatOnlyBeginWithANumberAreNoProcesses) {
    listCmdline("5000010", std::string("syslog-ng\0", 10));
    listCmdline("5000011", std::string("syslog-ng\0", 10));
    const std::set<std::string> processes = {"5000010", "5000011"};
    const int32_t first = firstListed(proc, processes);
    const std::string second = first == 5000010 ? "5000011" : "5000010";
    // Names that begin with the number of the later process, until one of them
    // is listed before the first process: taking its number would then give
    // the wrong answer. Each also leads to a matching command line.
    auto misread = [&]() {
        for (const std::string &name : directoryOrder(proc)) {
            const long n = leadingNumber(name);
            if (n == 5000010 || n == 5000011) return static_cast<int32_t>(n);
        }
        return -1;
    };
    for (int i = 0; i < 200 && misread() == first; ++i) {
        listCmdline(second + "x" + std::to_string(i), "syslog-ng");
    }
    ASSERT_NE(misread(), first) << "no layout tells the two readings apart";
    ASSERT_EQ(firstListed(proc, processes), first);

    EXPECT_EQ(sl_syslogng_getRunningStatus("syslog-ng"), first);
}

TEST_F(ProcessLookup, ComparesTheWholeFirstWordOfTheFirstArgument) {
    const std::string followed = scratch.path("/followed.log");
    writeFile(followed, "");
    Started children(followed);
    listProcess(children.underPath);
    listProcess(children.withOptions);
    listCmdline("5000002", std::string("syslog-ng\tx\0-f\0/y\0", 19));
    listCmdline("5000003", std::string("  syslog-ng  \0", 14));  // leading blanks are skipped
    listCmdline("5000004", "line\nrest");
    // Two entries run as syslog-ng; the one listed first is the answer.
    const int32_t firstSyslogNg = firstListed(proc, {children.withOptions.entry(), "5000003"});

    struct Case {
        std::string name;
        int32_t expected;
    };
    const Case cases[] = {
        {"syslog-ng", firstSyslogNg},
        {"/usr/sbin/syslog-ng", children.underPath.pid()},  // the path form, exactly
        {"syslog", -1},                                     // a prefix is not the name
        {"Syslog-ng", -1},                                  // case counts
        {"-f", -1},                                         // later arguments do not count
        {"tail", -1},                                       // the program file does not count
        {"sleep", -1},
        {"syslog-ng\tx", 5000002},                          // a tab is no separator
        {"syslog-ng\tx -f", -1},
        {"line\n", 5000004},                                // the line ends after its newline
        {"line\nrest", -1},
        {"", -1},                                           // no word is no name
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sl_syslogng_getRunningStatus(c.name.c_str()), c.expected) << '"' << c.name << '"';
    }
    EXPECT_TRUE(log.syslog().empty());
}

TEST_F(ProcessLookup, EmptyCommandLinesNeverMatch) {
    // Neither an empty file nor a lone NUL nor blanks hold a word, not even an empty one.
    listCmdline("5000005", "");
    listCmdline("5000006", std::string("\0", 1));
    listCmdline("5000007", "   ");
    for (const char *name : {"", " ", "syslog-ng"}) {
        EXPECT_EQ(sl_syslogng_getRunningStatus(name), -1) << '"' << name << '"';
    }
    EXPECT_TRUE(log.syslog().empty());
}

TEST_F(ProcessLookup, ReadsAtMost255BytesOfTheFirstArgument) {
    const std::string name(255, 'n');
    listCmdline("5000008", name + "tail");
    EXPECT_EQ(sl_syslogng_getRunningStatus(name.c_str()), 5000008);
    EXPECT_EQ(sl_syslogng_getRunningStatus((name + "tail").c_str()), -1);
}

TEST_F(ProcessLookup, MissingProcessTableGivesMinusOneAndIsLogged) {
    removeTree(proc);
    EXPECT_EQ(sl_syslogng_getRunningStatus("syslog-ng"), -1);
    const std::vector<Record> expected = {expectedRecord(SL_MSG_PROC_OPEN)};
    EXPECT_EQ(records(log), expected);
}

}  // namespace
}  // namespace sltest
