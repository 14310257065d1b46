// A file rule's history: which files it reads (by what was opened, never by
// the path's text), its bounds in lines and bytes, and the year it gives a
// line's date. The log directory, the place outside it and the daemon's open
// files are the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "file_history.h"
#include "line_date.h"
#include "proc_scan.h"
#include "scratch_dir.h"

namespace {

void put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

slhost::FileNode nodeOf(const std::string &path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

// A log directory with a subdirectory, a place outside it, and a daemon that
// holds the files it is given.
class History : public ::testing::Test {
protected:
    void SetUp() override {
        root = slhosttest::scratchDir();
        log = root + "/log";
        outside = root + "/etc";
        ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((log + "/sub").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
        places.dirs = {log};
        places.daemonFiles = [this] { return held; };
    }
    void hold(const std::string &path) { held.push_back(nodeOf(path)); }
    slhost::FileHistory read(const std::string &path, size_t lines = 100, size_t bytes = slhost::kHistoryMaxBytes) {
        return slhost::readFileHistory(path, places, lines, bytes);
    }

    std::string root, log, outside;
    slhost::HistoryPlaces places;
    std::vector<slhost::FileNode> held;
};

TEST_F(History, ShowsOnlyARegularFileInTheLogDirectoriesThatTheDaemonHolds) {
    const std::string line = "Jan  4 10:00:00 app:err - secret\n";
    put(log + "/app.log", line);
    put(log + "/sub/deep.log", line);
    put(log + "/hand.log", line);
    put(outside + "/passwd", line);
    hold(log + "/app.log");
    hold(log + "/sub/deep.log");
    hold(outside + "/passwd");
    ASSERT_EQ(symlink((outside + "/passwd").c_str(), (log + "/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (log + "/etcdir").c_str()), 0);
    ASSERT_EQ(symlink(log.c_str(), (outside + "/logdir").c_str()), 0);
    ASSERT_EQ(mkfifo((log + "/fifo").c_str(), 0600), 0);
    // What the daemon could never write for a rule, held all the same.
    hold(log + "/fifo");
    hold(log + "/sub");
    const std::string refused = slhost::kHistoryRefusal;
    const struct {
        std::string path;
        std::string refusal;  // "" when the line is shown
    } cases[] = {
        {log + "/app.log", ""},
        {log + "/sub/deep.log", ""},
        {log + "/sub/../app.log", ""},
        // A link above the last part counts as the directory it reaches.
        {outside + "/logdir/app.log", ""},
        {log + "/hand.log", refused},    // the daemon does not hold it
        {outside + "/passwd", refused},  // held, but outside
        {log + "/link", refused},        // a link in the last part
        {log + "/etcdir/passwd", refused},
        {log + "/sub/../../etc/passwd", refused},
        {log + "/fifo", refused},
        {log + "/sub", refused},
        {log, refused},
        {"log/app.log", refused},
        {outside + "/missing", refused},  // outside: not even whether it is there
        {log + "/missing", "no lines yet: " + log + "/missing is not there (the daemon makes it with the rule's first message)"},
    };
    for (const auto &c : cases) {
        const slhost::FileHistory h = read(c.path);
        EXPECT_EQ(h.refusal, c.refusal) << c.path;
        if (c.refusal.empty()) {
            ASSERT_EQ(h.lines.size(), 1u) << c.path;
            EXPECT_EQ(h.lines[0].text + "\n", line);
        } else {
            EXPECT_TRUE(h.lines.empty()) << c.path;
        }
    }
}

TEST_F(History, KeepsTheLastWholeLinesWithinItsBounds) {
    std::string text;
    for (int i = 1; i <= 10; ++i) text += "line " + std::to_string(i) + "\n";
    const struct {
        std::string bytes;
        size_t lines, maxBytes;
        std::vector<std::string> want;
        bool earlier;
    } cases[] = {
        {text, 3, 1000, {"line 8", "line 9", "line 10"}, true},
        {text, 100, 1000, {"line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7", "line 8", "line 9", "line 10"}, false},
        // 16 bytes from the end: "e 9\nline 10\n" and a cut line before them.
        {text, 100, 12, {"line 10"}, true},
        {text, 100, 16, {"line 9", "line 10"}, true},
        // A line still being written is not shown yet.
        {"one\ntwo", 100, 1000, {"one"}, false},
        {"", 100, 1000, {}, false},
        {"\n\n", 100, 1000, {"", ""}, false},
    };
    put(log + "/a.log", "");
    hold(log + "/a.log");
    for (const auto &c : cases) {
        put(log + "/a.log", c.bytes);
        const slhost::FileHistory h = read(log + "/a.log", c.lines, c.maxBytes);
        ASSERT_EQ(h.refusal, "");
        std::vector<std::string> got;
        for (const slhost::HistoryLine &l : h.lines) got.push_back(l.text);
        EXPECT_EQ(got, c.want) << c.lines << " lines, " << c.maxBytes << " bytes";
        EXPECT_EQ(h.earlier, c.earlier) << c.lines << " lines, " << c.maxBytes << " bytes";
        EXPECT_EQ(h.size, c.bytes.size());
    }
}

// The dates are read in UTC here, whatever the machine's zone.
class LineDates : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tz = getenv("TZ");
        if (tz != nullptr) saved = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        if (saved) setenv("TZ", saved->c_str(), 1); else unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved;
};

TEST_F(LineDates, TakeTheLatestYearThatIsNotAfterTheFilesLastChange) {
    const time_t mtime = 1799106300;  // 2027-01-04 23:45:00 UTC
    const struct {
        const char *line;
        std::optional<int64_t> want;
    } cases[] = {
        {"Jan  4 23:45:00 app:err - x", 1799106300},
        {"Jan  4 23:44:59 app:err - x", 1799106299},
        {"Jan 04 23:44:59 app:err - x", 1799106299},
        {"Jan  4 23:45:01 app:err - x", 1799106301 - 365 * 86400},  // a second after: a year before
        {"Dec 31 23:59:59 app:err - x", 1798761599},                 // 2026-12-31
        {"Feb 29 12:00:00 app:err - x", 1709208000},                 // 2024, the last leap year
        {"Feb 30 12:00:00 app:err - x", std::nullopt},
        {"Jan  4 24:00:00 app:err - x", std::nullopt},
        {"Foo  4 23:00:00 app:err - x", std::nullopt},
        {"anF  4 23:00:00 app:err - x", std::nullopt},
        {"2027-01-04T23:00:00 x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(slhost::lineDateBefore(c.line, mtime), c.want) << c.line;
}

TEST_F(History, DatesEachLineByTheFilesLastChange) {
    put(log + "/d.log", "Dec 31 23:59:59 app:err - old\nno date here\n");
    hold(log + "/d.log");
    const slhost::FileHistory h = read(log + "/d.log");
    ASSERT_EQ(h.lines.size(), 2u);
    EXPECT_TRUE(h.lines[0].dated);
    EXPECT_TRUE(h.lines[0].yearInferred);
    EXPECT_LE(h.lines[0].timeMs, h.mtimeMs);
    EXPECT_GT(h.lines[0].timeMs, h.mtimeMs - 366LL * 86400 * 1000);
    EXPECT_FALSE(h.lines[1].dated);
    EXPECT_EQ(h.lines[1].timeMs, 0);
}

TEST(HeldFiles, AreTheRegularFilesOfTheNamedProcessesBeyondTheirStandardStreams) {
    const std::string proc = slhosttest::scratchDir() + "/proc";
    const std::string files = slhosttest::scratchDir();
    ASSERT_EQ(mkdir(proc.c_str(), 0700), 0);
    for (const char *f : {"/written.log", "/stderr.log", "/other.log"}) put(files + f, "x");
    const auto process = [&](const std::string &pid, const std::string &argv0) {
        ASSERT_EQ(mkdir((proc + "/" + pid).c_str(), 0700), 0);
        ASSERT_EQ(mkdir((proc + "/" + pid + "/fd").c_str(), 0700), 0);
        put(proc + "/" + pid + "/stat", pid + " (x) S 1 1 1 0");
        put(proc + "/" + pid + "/cmdline", argv0 + std::string(1, '\0'));
    };
    const auto fd = [&](const std::string &pid, const std::string &n, const std::string &to) {
        ASSERT_EQ(symlink(to.c_str(), (proc + "/" + pid + "/fd/" + n).c_str()), 0);
    };
    process("41", "/usr/sbin/syslog-ng");
    fd("41", "2", files + "/stderr.log");
    fd("41", "7", files + "/written.log");
    fd("41", "8", files);  // a directory
    process("42", "/bin/other");
    fd("42", "5", files + "/other.log");
    const std::vector<slhost::FileNode> got = slhost::filesHeldBy("syslog-ng", proc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == nodeOf(files + "/written.log"));
}

}  // namespace
