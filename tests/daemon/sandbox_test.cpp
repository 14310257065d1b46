// The sandbox keeps what happens inside away from the surroundings. Each case
// nests a sandbox inside the test's own one and looks at what the enclosing
// view kept, and at what the nested state directory received.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "daemon_env.h"
#include "files.h"
#include "sandbox.h"

namespace sldaemon {
namespace {

// Bodies handed to sandbox::run act on fixed paths inside a nested sandbox, and the test then
// compares what the enclosing view holds with what landed under the nested state directory. The
// fixture holds the configuration; tests adjust it before runInside makes the call. A body runs in
// another process, so it reports back through its exit code, where different small numbers name
// the step that failed, or through a file in the state directory. The parameterized fixture adds
// such a report file and repeats its tests for both ways of making the host read-only.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        // Set before each test, and gtest builds a new fixture object per test, so a test may
        // change cfg freely without affecting the next one.
        cfg.stateDir = workDir() + "/nested";
    }
    // A negative code means the sandbox itself did not run, and the error text is printed then. A
    // body's own non-zero code passes this check and is left to the caller's comparison, so
    // callers must still compare the result.
    int runInside(const std::function<int()> &body) {
        std::string error;
        const int code = sandbox::run(cfg, body, &error);
        EXPECT_GE(code, 0) << error;
        return code;
    }
    sandbox::Config cfg;
};

// A file or socket path, seen from the enclosing view: inode and device.
std::pair<dev_t, ino_t> identity(const char *path) {
    struct stat st {};
    // lstat looks at the path itself, not at a symlink's target, so a replaced link would show. A
    // path that cannot be examined gives {0, 0}, so one that is absent both before and after
    // compares equal.
    if (lstat(path, &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

TEST_F(SandboxTest, WritesToThePrivateLayersLandInTheStateDirectory) {
    // Taken before the nested run, because the body writes a plain file to this same path. The
    // comparison afterwards would show a replaced or removed entry.
    const auto devLogBefore = identity("/dev/log");
    const std::string consoleBefore = contents("/dev/console");
    ASSERT_EQ(runInside([] {
                  sltest::makeDirs("/opt/brevok/etc");
                  sltest::writeFile("/opt/brevok/etc/syslog-ng.conf", "inside\n");
                  sltest::writeFile("/var/log/messages", "log\n");
                  sltest::writeFile("/tmp/2_5.sock", "tmp\n");
                  sltest::writeFile("/run/marker", "run\n");
                  sltest::writeFile("/dev/log", "not a socket\n");
                  // Opened without O_CREAT, so the node must already exist inside. The text is 13
                  // bytes with its newline; a shorter write ends the body with 3.
                  const int fd = open("/dev/console", O_WRONLY);
                  if (fd < 0 || write(fd, "console line\n", 13) != 13) return 3;
                  close(fd);
                  sltest::writeFile("/dev/pts/0", "terminal line\n");
                  return 0;
              }),
              0);
    // Built from the same state directory as the run, so it turns a path used inside into the
    // place where the enclosing view can read the file.
    const sandbox::Layout in(cfg.stateDir);
    EXPECT_EQ(contents(in.hostPath("/opt/brevok/etc/syslog-ng.conf")), "inside\n");
    EXPECT_EQ(contents(in.hostPath("/var/log/messages")), "log\n");
    EXPECT_EQ(contents(in.hostPath("/tmp/2_5.sock")), "tmp\n");
    EXPECT_EQ(contents(in.hostPath("/run/marker")), "run\n");
    EXPECT_EQ(contents(in.logSocket()), "not a socket\n");
    EXPECT_EQ(contents(in.console()), "console line\n");
    EXPECT_EQ(contents(in.pts0()), "terminal line\n");
    // The enclosing view kept its own files.
    EXPECT_FALSE(sltest::fileExists("/opt/brevok/etc/syslog-ng.conf"));
    EXPECT_FALSE(sltest::fileExists("/run/marker"));
    EXPECT_EQ(identity("/dev/log"), devLogBefore);
    EXPECT_EQ(contents("/dev/console"), consoleBefore);
}

// What one attempt to change a file did, as the body reports it: "ok" or the
// errno text.
std::string attempt(bool ok) { return ok ? "ok" : strerror(errno); }

// Makes the file or empties an existing one, then writes the bytes. The returned text says how the
// open or write went, so callers can compare it with strerror of the error they expect.
std::string tryCreate(const std::string &path, const std::string &bytes = "probe\n") {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return attempt(false);
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // The text is formed before close, which could change errno.
    const std::string result = attempt(ok);
    close(fd);
    return result;
}

// Without O_CREAT and O_TRUNC a missing file is an error and an existing one is not emptied first.
// Writing the 6 bytes of "after\n" over "before\n" would leave "after\n\n", still different from
// the original.
std::string tryOverwrite(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return attempt(false);
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const std::string result = attempt(ok);
    close(fd);
    return result;
}

// Should a probe have been written after all, it does not stay there.
void removeProbe(const std::string &path) {
    // unlink does not remove a directory, so the rmdir handles the probe made by mkdir. For a path
    // that does not exist both calls fail without effect.
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

// Both ways of making the host read-only: mount_setattr, and the per-mount
// remount that kernels before 5.12 get.
class SandboxIsolation : public SandboxTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // The base must run first: it sets the state directory from which the report path is
        // built. The report lies there because that directory stays writable inside and has the
        // same path in both views.
        SandboxTest::SetUp();
        cfg.remountEach = GetParam();
        report = cfg.stateDir + "/report";
    }
    // The body's lines, one per attempt.
    std::vector<std::string> reported() {
        std::vector<std::string> lines;
        std::string text = contents(report);
        // Each newline closes one line: "ok\nok\n" gives pieces at 0 and 3, and the search from 6
        // ends the loop. Text after the last newline would be dropped, so the bodies end every
        // line with one.
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }
    std::string report;
};

// The function is called by the body, while the description is used only in the outer failure
// message. Report line i belongs to entry i, so the body must run the entries in order and write
// one line for each.
struct Change {
    const char *what;
    std::function<std::string()> attempt;  // "ok" or why not, run inside
};

TEST_P(SandboxIsolation, ChangesOutsideThePrivatePlacesFailAndTheSurroundingsKeepTheirFiles) {
    // The enclosing view can change these; the nested sandbox must not.
    const std::string around = workDir() + "/around";
    sltest::makeDirs(around);
    const std::string kept = around + "/kept";
    sltest::writeFile(kept, "before\n");
    const std::string created = around + "/sl-sandbox-probe";
    unlink(created.c_str());
    ASSERT_EQ(tryCreate(created), "ok") << "the enclosing view must be able to write there";
    // Must be gone again before the nested run: the rename below has this path as its target, and
    // the later check takes its presence as a write that got through.
    unlink(created.c_str());
    // A kernel setting is written with its own value: should the write go
    // through, the host is no different.
    const std::string domain = contents("/proc/sys/kernel/domainname");
    // Order matters for reading a failure: if the removal of the kept file went through, the
    // rename after it would report a missing file instead of a read-only one.
    const std::vector<Change> changes{
        {"create a file in /etc", [] { return tryCreate("/etc/sl-sandbox-probe"); }},
        {"make a directory in /etc", [] { return attempt(mkdir("/etc/sl-sandbox-probe.d", 0755) == 0); }},
        {"create a file in the build tree", [&] { return tryCreate(created); }},
        {"overwrite a file in the build tree", [&] { return tryOverwrite(kept, "after\n"); }},
        {"remove a file in the build tree", [&] { return attempt(unlink(kept.c_str()) == 0); }},
        {"rename a file in the build tree", [&] { return attempt(rename(kept.c_str(), created.c_str()) == 0); }},
        {"write a kernel setting", [&] { return tryOverwrite("/proc/sys/kernel/domainname", domain); }},
    };
    ASSERT_EQ(runInside([&] {
                  std::string lines;
                  for (const Change &c : changes) lines += c.attempt() + "\n";
                  sltest::writeFile(report, lines);
                  return 0;
              }),
              0);
    const std::vector<std::string> got = reported();
    ASSERT_EQ(got.size(), changes.size()) << contents(report);
    for (size_t i = 0; i < changes.size(); ++i) {
        // Only the read-only error counts. A refusal for lack of permission, or a missing path,
        // has another text and fails here, since it would not show that the mount is read-only.
        EXPECT_EQ(got[i], strerror(EROFS)) << changes[i].what;
    }
    const std::vector<std::string> probes{"/etc/sl-sandbox-probe", "/etc/sl-sandbox-probe.d", created};
    for (const std::string &probe : probes) {
        EXPECT_FALSE(sltest::fileExists(probe)) << probe;
        removeProbe(probe);
    }
    EXPECT_EQ(contents(kept), "before\n");
}

TEST_P(SandboxIsolation, StateDirectoryListedDirectoriesAndPrivateLayersStayWritable) {
    const std::string listed = workDir() + "/listed";
    const std::string unlisted = workDir() + "/unlisted";
    sltest::makeDirs(listed);
    sltest::makeDirs(unlisted);
    // Only one of two sibling directories is listed, so the unlisted one shows that write access
    // comes from this list and not from the common parent.
    cfg.writable = {listed};
    const std::vector<std::string> places{cfg.stateDir + "/probe", listed + "/probe", "/tmp/probe",
                                          "/var/log/probe", unlisted + "/probe"};
    ASSERT_EQ(runInside([&] {
                  std::string lines;
                  // Each file holds its own inside path as its text, so reading it back later
                  // proves which attempt produced it.
                  for (const std::string &place : places) lines += tryCreate(place, place + "\n") + "\n";
                  sltest::writeFile(report, lines);
                  return 0;
              }),
              0);
    const std::vector<std::string> got = reported();
    ASSERT_EQ(got.size(), places.size()) << contents(report);
    const sandbox::Layout in(cfg.stateDir);
    // In the order of the places: the expected result, then where the enclosing view finds the
    // file. An empty path means the write is refused and there is nothing to read.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"ok", cfg.stateDir + "/probe"},
        {"ok", listed + "/probe"},
        {"ok", in.hostPath("/tmp/probe")},
        {"ok", in.hostPath("/var/log/probe")},
        {strerror(EROFS), ""},
    };
    for (size_t i = 0; i < places.size(); ++i) {
        EXPECT_EQ(got[i], expected[i].first) << places[i];
        if (!expected[i].second.empty()) {
            EXPECT_EQ(contents(expected[i].second), places[i] + "\n");
        }
    }
    EXPECT_FALSE(sltest::fileExists(unlisted + "/probe"));
    EXPECT_FALSE(sltest::fileExists("/tmp/probe")) << "the enclosing /tmp got the private file";
}

// Bool() gives false and true, so each test of the suite runs twice. The value goes into
// cfg.remountEach, and the names below must be distinct and hold only characters gtest accepts in
// test names.
INSTANTIATE_TEST_SUITE_P(ReadOnlyBy, SandboxIsolation, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &tp) {
                             return tp.param ? std::string("RemountingEachMount") : std::string("MountSetattr");
                         });

TEST_F(SandboxTest, TheTestsOwnSandboxKeepsTheHostReadOnly) {
    // This process runs in the sandbox that sandboxed_main made on the host.
    const std::string outside = std::string(SL_TEST_SCRATCH) + "/sl-sandbox-probe";
    // The second path lies directly in the scratch directory, above the state directory that
    // sandboxed_main makes under its "daemon" subdirectory, so it is not covered by that
    // directory's write access.
    for (const std::string &path : {std::string("/etc/sl-sandbox-probe"), outside}) {
        EXPECT_EQ(tryCreate(path), strerror(EROFS)) << path;
        EXPECT_FALSE(sltest::fileExists(path)) << path;
        removeProbe(path);
    }
    const std::string domain = contents("/proc/sys/kernel/domainname");
    EXPECT_EQ(tryOverwrite("/proc/sys/kernel/domainname", domain), strerror(EROFS));
}

TEST_F(SandboxTest, PlacesThatCannotWorkAreRefusedBeforeAnythingIsMade) {
    const std::string missing = workDir() + "/no-such-dir";
    const struct {
        std::string stateDir;
        std::vector<std::string> writable;
        const char *reason;
    } cases[] = {
        {"/dev/sl-sandbox-state", {}, "is in /dev"},
        {"/run", {}, "is in /run"},
        {cfg.stateDir, {"relative/dir"}, "absolute"},
        {cfg.stateDir, {missing}, "No such file"},
        {cfg.stateDir, {"/var/log"}, "is in /var/log"},
        {cfg.stateDir, {"/opt"}, "is in /opt"},
    };
    for (const auto &c : cases) {
        // Each case starts from the fixture's configuration and replaces just the two fields under
        // test. The expected fragment of the message ties the refusal to its reason, so a failure
        // for some other cause does not pass.
        sandbox::Config bad = cfg;
        bad.stateDir = c.stateDir;
        bad.writable = c.writable;
        std::string error;
        EXPECT_EQ(sandbox::run(bad, [] { return 0; }, &error), -1) << c.stateDir;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_FALSE(sltest::fileExists("/dev/sl-sandbox-state"));
    EXPECT_FALSE(sltest::fileExists(missing));
}

// A checkout under /tmp: the state directory and what is reachable from it
// keep their place inside, while the rest of /tmp is private. (The enclosing
// sandbox's /tmp is itself a private layer in this test's scratch space.)
TEST_F(SandboxTest, StateDirectoryBelowAPrivateDirectoryKeepsItsPlace) {
    const std::string checkout = "/tmp/sl-checkout";
    sltest::makeDirs(checkout + "/bin");
    sltest::makeDirs(checkout + "/state");
    sltest::writeFile(checkout + "/bin/tool", "tool\n");
    sltest::writeFile("/tmp/elsewhere", "outer tmp\n");
    sandbox::Config below;
    below.stateDir = checkout + "/state";
    // Being on the path prefix is what makes this directory reachable inside; the body checks that
    // it can be read there but not written.
    below.pathPrepend = {checkout + "/bin"};
    std::string error;
    const int code = sandbox::run(below, [&] {
        if (contents(checkout + "/bin/tool") != "tool\n") return 3;       // reachable
        if (sltest::fileExists("/tmp/elsewhere")) return 4;               // the rest is private
        if (tryCreate(checkout + "/bin/new") != strerror(EROFS)) return 5;  // read-only
        if (tryCreate(checkout + "/state/written") != "ok") return 7;     // writable
        sltest::writeFile("/tmp/2_5.sock", "private\n");
        return 0;
    }, &error);
    EXPECT_EQ(code, 0) << error;
    EXPECT_TRUE(sltest::fileExists(checkout + "/state/written"));
    EXPECT_FALSE(sltest::fileExists(checkout + "/bin/new"));
    EXPECT_FALSE(sltest::fileExists("/tmp/2_5.sock"));
    EXPECT_EQ(contents(sandbox::Layout(below.stateDir).hostPath("/tmp/2_5.sock")), "private\n");
    // The enclosing /tmp is shared by all tests of this process, so what was made there is removed
    // again.
    sltest::removeTree(checkout);
    sltest::removeTree("/tmp/elsewhere");
}

TEST_F(SandboxTest, KernelLogIsTheFifoOfTheStateDirectory) {
    const sandbox::Layout in(cfg.stateDir);
    ASSERT_EQ(runInside([&] {
                  struct stat st {};
                  if (stat("/proc/kmsg", &st) != 0 || !S_ISFIFO(st.st_mode)) return 3;
                  // A writer outside (here: the same FIFO by its state path) reaches a reader inside.
                  const int reader = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
                  // The reader has to be open first: a non-blocking open of a FIFO for writing
                  // fails while nobody reads it, whereas the non-blocking open for reading
                  // succeeds without a writer.
                  const int writer = open(in.kmsg().c_str(), O_WRONLY | O_NONBLOCK);
                  if (reader < 0 || writer < 0) return 4;
                  if (write(writer, "<6>eth0: link up\n", 17) != 17) return 5;
                  char buf[64] = {};
                  // One byte of the zeroed buffer is held back, so the 17 bytes read are always
                  // followed by the terminator strcmp needs.
                  if (read(reader, buf, sizeof buf - 1) != 17) return 6;
                  return strcmp(buf, "<6>eth0: link up\n") == 0 ? 0 : 7;
              }),
              0);
    struct stat st {};
    ASSERT_EQ(stat(in.kmsg().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SandboxTest, BodySeesOnlyItsOwnProcessesAndThePathPrefix) {
    cfg.pathPrepend = {"/nonexistent/stand-in-bin"};
    EXPECT_EQ(runInside([] {
                  // PID 1 is the sandbox's init; the body is its child, and /proc
                  // lists these two and nothing of the surroundings.
                  if (getppid() != 1) return 3;
                  for (pid_t pid : {pid_t{1}, getpid()}) {
                      if (!sltest::fileExists("/proc/" + std::to_string(pid) + "/stat")) return 4;
                  }
                  int entries = 0;
                  for (pid_t pid = 1; pid < 4096; ++pid) {
                      if (sltest::fileExists("/proc/" + std::to_string(pid) + "/stat")) ++entries;
                  }
                  // Both known processes were found above, so any other count means that a further
                  // process is visible.
                  if (entries != 2) return 5;
                  const char *path = getenv("PATH");
                  // The 26 characters include the colon, so the directory must be a complete entry
                  // of its own with a separator after it.
                  return path != nullptr && strncmp(path, "/nonexistent/stand-in-bin:", 26) == 0 ? 0 : 6;
              }),
              0);
}

TEST_F(SandboxTest, InitReapsOrphans) {
    // The body leaves an orphan that exits at once and one that would run on.
    const std::string marker = cfg.stateDir + "/orphans";
    EXPECT_EQ(runInside([&] {
                  for (int i = 0; i < 2; ++i) {
                      if (fork() == 0) {
                          // The middle child exits right after this second fork, which leaves the
                          // grandchild to be adopted by PID 1. The first grandchild ends at once;
                          // the second pauses, and the run must still return while it sleeps.
                          if (fork() == 0) {
                              if (i == 1) pause();
                              _exit(0);
                          }
                          _exit(0);
                      }
                  }
                  // Both middle children end; after a moment only the sleeper may be
                  // left, and no zombie: init reaped the orphan that ended.
                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                  // The middle children belong to the body, so init cannot reap them. Without this
                  // loop they would be counted as zombies below.
                  while (waitpid(-1, nullptr, WNOHANG) > 0) {
                  }
                  int zombies = 0;
                  for (pid_t pid = 2; pid < 64; ++pid) {
                      const std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
                      // The state letter follows the process name, which stands in parentheses and
                      // may itself contain one. In "5 (a) b) Z 1" the last parenthesis is the
                      // right one, and the letter is two characters on. A process without a
                      // readable entry is skipped.
                      const size_t close = stat.rfind(')');
                      if (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0) ++zombies;
                  }
                  sltest::writeFile(marker, std::to_string(zombies));
                  return 0;
              }),
              0);
    EXPECT_EQ(contents(marker), "0");
}

TEST_F(SandboxTest, TerminationSignalReachesTheBodyAndItsCodeComesBack) {
    const pid_t self = getpid();
    const pid_t killer = fork();
    ASSERT_GE(killer, 0);
    if (killer == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The signal goes to the process that called sandbox::run, not to the body, so it has to
        // be passed on. The delay gives the body time to start.
        kill(self, SIGTERM);
        _exit(0);
    }
    EXPECT_EQ(runInside([] {
                  // With the default action restored the signal ends the body, whatever handling
                  // it inherited. The expected code is 128 + 15 = 143, and the return after the
                  // endless loop is not reached.
                  signal(SIGTERM, SIG_DFL);
                  for (;;) pause();
                  return 0;
              }),
              128 + SIGTERM);
    waitpid(killer, nullptr, 0);
    // An ordinary return value comes back unchanged, in contrast to the 128 added for a signal.
    EXPECT_EQ(runInside([] { return 7; }), 7);
}

TEST_F(SandboxTest, RelativeStateDirectoryIsRefused) {
    // The table of refused places has a relative entry only among the writable directories; this
    // covers the state directory itself.
    cfg.stateDir = "relative/state";
    std::string error;
    EXPECT_EQ(sandbox::run(cfg, [] { return 0; }, &error), -1);
    EXPECT_NE(error.find("absolute"), std::string::npos) << error;
}

}  // namespace
}  // namespace sldaemon
