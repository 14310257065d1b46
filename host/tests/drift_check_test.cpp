// Whether the daemon runs the module's file: the daemon's own check, the
// stand-in's copy and the file a daemon was started on, on a scripted
// syslog-ng-ctl and a /proc of the test's own; the real daemon's cases are in
// drift_service_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "drift_check.h"
#include "posix.h"
#include "scratch_dir.h"
#include "stock_daemon.h"

namespace {

using namespace slhost;

constexpr char kMatches[] = "Configuration file matches active configuration\n";
constexpr char kDiffers[] = "Configuration file does not match active configuration\n";
// SetUp makes both the module's file and the copy from this text, so the two agree until a case
// changes one of them.
constexpr char kModuleText[] = "#>>2>>\nlog { source(s_local); destination(d_2_a.log); };\n#<<2<<\n";

// Binary mode keeps the bytes as given, which the NULs of a cmdline and the exact comparison of
// the copy need. The stream closes on return, so a check made afterwards reads the full text.
void write(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class DriftCheckTest : public ::testing::Test {
public:  // the cases' arrangements reach in
    // The directory comes first because the other paths are built from it. The result is the good
    // state: file and copy agree, and process 7, the default of checked(), was started on the
    // file.
    void SetUp() override {
        dir = slhosttest::scratchDir();
        conf = dir + "/syslog-ng.conf";
        copy = dir + "/copy.conf";
        proc = dir + "/proc";
        write(conf, kModuleText);
        write(copy, stockdaemon::standInCopy(kModuleText));
        started(7, {"syslog-ng", "-f", conf});
    }

    // A process of the test's /proc with these arguments.
    void started(long pid, const std::vector<std::string> &args) {
        const std::string at = proc + "/" + std::to_string(pid);
        std::filesystem::create_directories(at);
        std::string cmdline;
        // As in the real /proc, each argument ends with a NUL. It is added as a char, since a "\0"
        // literal would count as an empty string and add nothing.
        for (const std::string &a : args) cmdline += a + '\0';
        write(at + "/cmdline", cmdline);
    }

    // The daemon's answer is scripted, so no process is started. The callback keeps a pointer to
    // the fixture, so the check must not outlive the test.
    DriftCheck checkSaying(std::string said, bool answered = true, std::chrono::milliseconds settle = std::chrono::seconds(1)) {
        DriftCheckOptions o;
        o.ctlPath = "ctl";
        o.controlSocket = "/run/ctl";
        o.standInCopy = copy;
        o.procDir = proc;
        o.settle = settle;
        // The arguments are kept for the test to compare. A false return stands for a failed call,
        // and the output then tells which: nothing means a timeout, text is the tool's own error.
        o.ask = [this, said, answered](const std::vector<std::string> &argv, std::string *out) {
            asked = argv;
            *out = said;
            return answered;
        };
        return DriftCheck(o);
    }

    Drift checked(const DriftCheck &c, std::vector<long> pids = {7}, const std::string &fault = "") {
        // The file is read anew at each call, so a case's edits count. Whether it exists is passed
        // separately, because a missing file and an empty one could give the same text.
        return c.check(conf, slsys::readWhole(conf), access(conf.c_str(), F_OK) == 0, pids, fault);
    }

    std::string dir, conf, copy, proc;
    std::vector<std::string> asked;
};

// Each answer from what the daemon says and what lies on disk.
TEST_F(DriftCheckTest, AnswersFromTheDaemonsCheckTheCopyAndTheFileItWasStartedOn) {
    struct Case {
        const char *what;
        std::function<void(DriftCheckTest &)> arrange;
        std::string said;
        bool answered;
        std::vector<long> pids;
        std::string fault;
        const char *state;
        const char *why;  // a part of why
    };
    // A match from the daemon is not enough: with a hand edit, a missing copy or a missing file
    // the answer is still drift. With processes 7 and 8, one on another file decides the result
    // even though 7 runs the right one. The copy's path counts as the module's file.
    const std::vector<Case> cases{
        {"the daemon runs the file", nullptr, kMatches, true, {7}, "", kRunsFile, ""},
        {"the daemon's own check differs", nullptr, kDiffers, true, {7}, "", kDrifted,
         "the daemon's own check: Configuration file does not match active configuration"},
        {"the tool gives no answer in time", nullptr, "", false, {7}, "", kNoAnswer, "no answer within 3 s"},
        {"the tool cannot reach the daemon", nullptr, "Error connecting to control socket\n", false, {7}, "", kNoAnswer,
         "syslog-ng-ctl: Error connecting to control socket"},
        {"the file edited after the copy was made",
         [](DriftCheckTest &t) { write(t.conf, std::string(kModuleText) + "# by hand\n"); }, kMatches, true, {7}, "",
         kDrifted, "was made from another text than"},
        {"no copy", [](DriftCheckTest &t) { unlink(t.copy.c_str()); }, kMatches, true, {7}, "", kDrifted,
         "was made from another text than"},
        {"the file gone", [](DriftCheckTest &t) { unlink(t.conf.c_str()); }, kMatches, true, {7}, "", kDrifted,
         "does not exist"},
        {"a daemon started on another file",
         [](DriftCheckTest &t) { t.started(8, {"syslog-ng", "--cfgfile=/etc/other.conf"}); }, kMatches, true, {7, 8}, "",
         kOtherFile, "process 8 was started with -f /etc/other.conf"},
        {"the module's file through a link",
         [](DriftCheckTest &t) {
             // A failed assertion leaves only this lambda, and the row then goes on. The link has
             // another path but leads to the same file, so paths cannot be compared as plain text.
             ASSERT_EQ(symlink(t.conf.c_str(), (t.dir + "/link.conf").c_str()), 0);
             t.started(7, {"syslog-ng", "-f", t.dir + "/link.conf"});
         },
         kMatches, true, {7}, "", kRunsFile, ""},
        {"the stand-in's own daemon on its copy",
         [](DriftCheckTest &t) { t.started(9, {"/usr/sbin/syslog-ng", "-F", "-f", t.copy}); }, kMatches, true, {7, 9},
         "", kRunsFile, ""},
        {"no daemon", nullptr, kMatches, true, {}, "", kNotRunning, ""},
        {"the processes cannot be listed", nullptr, kMatches, true, {}, "/proc: Too many open files", kCannotTell,
         "/proc: Too many open files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The framework calls SetUp once for the whole test, not for each row. Calling it here
        // restores the file, the copy and process 7 that an earlier row edited or deleted.
        SetUp();
        // Rows without an arrangement hold an empty function, and calling that would throw.
        if (c.arrange) c.arrange(*this);
        // SetUp does not clear this, so the row without a daemon would otherwise still see the
        // previous row's arguments.
        asked.clear();
        const Drift d = checked(checkSaying(c.said, c.answered), c.pids, c.fault);
        EXPECT_EQ(d.state, c.state) << d.why;
        // An empty text is found in any string, so rows with "" here test the state alone.
        EXPECT_NE(d.why.find(c.why), std::string::npos) << d.why;
        if (d.state == kRunsFile || d.state == kDrifted) {
            // The daemon was asked, on its own control socket.
            EXPECT_EQ(asked, (std::vector<std::string>{"ctl", "config", "--verify", "--control=/run/ctl"}));
        }
        // This covers the row whose process list failed too: with no process known, the control
        // tool is not called.
        if (c.pids.empty()) {
            EXPECT_TRUE(asked.empty()) << "no daemon to ask";
        }
    }
}

// A difference within a moment of a change's verdict is the change on its
// way, no drift yet; after it, a drift. No change, no wait.
TEST_F(DriftCheckTest, AChangesOwnMomentIsNoDrift) {
    // An hour cannot run out during the test, so the result does not depend on the machine's
    // speed. The first check comes before changed() and shows that the long time alone hides no
    // drift.
    DriftCheck waits = checkSaying(kDiffers, true, std::chrono::hours(1));
    EXPECT_EQ(checked(waits).state, kDrifted);
    waits.changed();
    const Drift d = checked(waits);
    EXPECT_EQ(d.state, kSettling);
    // A settling answer is temporary, so it carries the time after which to ask again.
    EXPECT_GT(d.recheckMs, 0);
    DriftCheck matches = checkSaying(kMatches, true, std::chrono::hours(1));
    matches.changed();
    // Only a difference is held back; a match is reported at once, even within the hour.
    EXPECT_EQ(checked(matches).state, kRunsFile);
    // With a settle time of 0 the moment is over as soon as it begins, so the difference counts as
    // a drift.
    DriftCheck past = checkSaying(kDiffers, true, std::chrono::milliseconds(0));
    past.changed();
    EXPECT_EQ(checked(past).state, kDrifted);
}

// Every answer has its words; a drift's are the ones the page and the docs
// quote, and it names what mends it.
TEST(DriftWords, EveryAnswerIsWorded) {
    // The list is kept by hand, so a new state has to be added here to be covered. Comparing the
    // state catches a wording that belongs to another one.
    for (const char *state : {kRunsFile, kDrifted, kOtherFile, kNotRunning, kNoAnswer, kSettling, kCannotTell}) {
        EXPECT_STREQ(driftWording(state).state, state);
    }
    Drift d;
    d.state = kDrifted;
    d.why = "the daemon's own check: Configuration file does not match active configuration";
    EXPECT_EQ(driftText(d),
              "running configuration: the daemon runs another configuration than the file (changed since the last "
              "reload; `init` reloads it)\n  the daemon's own check: Configuration file does not match active "
              "configuration\n");
    // The whole text is compared, so the order of the keys counts and an extra key would fail the
    // test.
    EXPECT_EQ(jsonText(driftJson(d)),
              "{\"state\":\"drift\",\"words\":\"the daemon runs another configuration than the file (changed "
              "since the last reload; `init` reloads it)\",\"why\":\"the daemon's own check: Configuration file does "
              "not match active configuration\",\"mend\":\"init\"}");
    // Resetting clears the reason of the drift above, which would otherwise remain beside the new
    // state.
    d = {};
    d.state = kRunsFile;
    EXPECT_EQ(driftText(d), "running configuration: the daemon runs the file\n");
}

// The stand-in's copy is what the file makes, whatever reopen time its
// environment added; any other text is not.
TEST(StandInCopy, IsKnownForWhatTheFileMakes) {
    const std::string made = stockdaemon::standInCopy(kModuleText);
    EXPECT_TRUE(stockdaemon::isCopyOf(made, kModuleText));
    // An added time_reopen line is accepted, but the log statement added below is not, so the
    // comparison allows this one kind of addition and no other.
    EXPECT_TRUE(stockdaemon::isCopyOf(made + "options { time_reopen(2); };\n", kModuleText));
    EXPECT_FALSE(stockdaemon::isCopyOf(made + "log { };\n", kModuleText));
    // One more newline in the file is enough: the copy must come from exactly this text.
    EXPECT_FALSE(stockdaemon::isCopyOf(made, std::string(kModuleText) + "\n"));
    // A copy cut short by its last byte, as after an interrupted write, is not accepted either.
    EXPECT_FALSE(stockdaemon::isCopyOf(made.substr(0, made.size() - 1), kModuleText));
    EXPECT_FALSE(stockdaemon::isCopyOf("", kModuleText));
}

}  // namespace
