// The sandbox keeps what happens inside away from the surroundings. Each case
// nests a sandbox inside the test's own one and looks at what the enclosing
// view kept, and at what the nested state directory received.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "daemon_env.h"
#include "files.h"
#include "sandbox.h"

namespace sldaemon {
namespace {

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_UNLESS_SANDBOXED();
        cfg.stateDir = workDir() + "/nested";
    }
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
    if (lstat(path, &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

TEST_F(SandboxTest, WritesToThePrivateLayersLandInTheStateDirectory) {
    const auto devLogBefore = identity("/dev/log");
    const std::string consoleBefore = contents("/dev/console");
    ASSERT_EQ(runInside([] {
                  sltest::makeDirs("/opt/brevok/etc");
                  sltest::writeFile("/opt/brevok/etc/syslog-ng.conf", "inside\n");
                  sltest::writeFile("/var/log/messages", "log\n");
                  sltest::writeFile("/tmp/2_5.sock", "tmp\n");
                  sltest::writeFile("/run/marker", "run\n");
                  sltest::writeFile("/dev/log", "not a socket\n");
                  const int fd = open("/dev/console", O_WRONLY);
                  if (fd < 0 || write(fd, "console line\n", 13) != 13) return 3;
                  close(fd);
                  sltest::writeFile("/dev/pts/0", "terminal line\n");
                  return 0;
              }),
              0);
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

TEST_F(SandboxTest, KernelLogIsTheFifoOfTheStateDirectory) {
    const sandbox::Layout in(cfg.stateDir);
    ASSERT_EQ(runInside([&] {
                  struct stat st {};
                  if (stat("/proc/kmsg", &st) != 0 || !S_ISFIFO(st.st_mode)) return 3;
                  // A writer outside (here: the same FIFO by its state path) reaches a reader inside.
                  const int reader = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
                  const int writer = open(in.kmsg().c_str(), O_WRONLY | O_NONBLOCK);
                  if (reader < 0 || writer < 0) return 4;
                  if (write(writer, "<6>eth0: link up\n", 17) != 17) return 5;
                  char buf[64] = {};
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
                  if (entries != 2) return 5;
                  const char *path = getenv("PATH");
                  return path != nullptr && strncmp(path, "/nonexistent/stand-in-bin:", 26) == 0 ? 0 : 6;
              }),
              0);
}

TEST_F(SandboxTest, InitReapsOrphans) {
    // The body leaves an orphan that exits at once and one that would run on.
    const std::string marker = workDir() + "/orphans";
    EXPECT_EQ(runInside([&] {
                  for (int i = 0; i < 2; ++i) {
                      if (fork() == 0) {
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
                  while (waitpid(-1, nullptr, WNOHANG) > 0) {
                  }
                  int zombies = 0;
                  for (pid_t pid = 2; pid < 64; ++pid) {
                      const std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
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
        kill(self, SIGTERM);
        _exit(0);
    }
    EXPECT_EQ(runInside([] {
                  signal(SIGTERM, SIG_DFL);
                  for (;;) pause();
                  return 0;
              }),
              128 + SIGTERM);
    waitpid(killer, nullptr, 0);
    EXPECT_EQ(runInside([] { return 7; }), 7);
}

TEST_F(SandboxTest, RelativeStateDirectoryIsRefused) {
    cfg.stateDir = "relative/state";
    std::string error;
    EXPECT_EQ(sandbox::run(cfg, [] { return 0; }, &error), -1);
    EXPECT_NE(error.find("absolute"), std::string::npos) << error;
}

}  // namespace
}  // namespace sldaemon
