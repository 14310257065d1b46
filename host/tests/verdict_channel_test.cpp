// The verdict channel from the stock-daemon stand-in to slhost: verdicts
// written and read back whole, the daemon's first error and its place.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "json.h"
#include "scratch_dir.h"
#include "stock_daemon.h"
#include "verdict.h"

namespace {

using stockdaemon::Verdict;
using slhost::jsonText;

// Follows a verdict through its separate stages: written to a file and read back, the daemon's
// first error picked out of its output, and a place in the adapted copy of the configuration
// turned back into one in the module's own file. The tests share no state, and each can fail on
// its own.
TEST(VerdictChannel, RoundTripsEveryFieldWholeAndNumbered) {
    const std::string dir = slhosttest::scratchDir();
    Verdict v;
    v.seq = 7;
    v.state = stockdaemon::kRefused;
    // The encoded form has one key=value per line, so the line break and the backslash in this
    // reason must be escaped on writing and restored on reading.
    v.reason = "syntax error, unexpected LL_IDENTIFIER, expecting '}'\nsecond \\ line";
    v.file = "/opt/brevok/etc/syslog-ng.conf";
    v.line = 31;
    v.column = 7;
    v.exitStatus = 2;
    v.time = "2026-01-02T03:04:05Z";
    std::string error;
    ASSERT_TRUE(stockdaemon::writeVerdict(dir + "/verdict", v, &error)) << error;
    EXPECT_NE(access((dir + "/verdict.part").c_str(), F_OK), 0);  // renamed into place
    Verdict got;
    ASSERT_TRUE(stockdaemon::readVerdict(dir + "/verdict", &got));
    EXPECT_EQ(stockdaemon::encodeVerdict(got), stockdaemon::encodeVerdict(v));
    // Checked directly as well: had the encoding dropped part of the reason, both encoded texts
    // above would still be equal.
    EXPECT_EQ(got.reason, v.reason);
    // No file, an unnumbered or a stateless text: no verdict.
    EXPECT_FALSE(stockdaemon::readVerdict(dir + "/none", &got));
    for (const char *text : {"", "state=applied\n", "seq=3\n", "seq=x\nstate=applied\n"}) {
        EXPECT_FALSE(stockdaemon::decodeVerdict(text, &got)) << text;
    }
}

TEST(VerdictChannel, FindsTheDaemonsFirstErrorAndItsPlace) {
    // Warnings before the error are skipped, and the start of a range is the place: "in
    // ok.conf:4:17-4:20" gives ok.conf, 4, 17. Where two locations are named the first counts, an
    // error without a place gives an empty file and zeros, and output without an error gives an
    // empty message.
    struct Case {
        const char *output;
        const char *message;
        const char *file;
        long line;
        long column;
    } cases[] = {
        {"[2026-12-23T18:01:06.897739] WARNING: Configuration file format is too old\n"
         "Error parsing config, syntax error, unexpected LL_IDENTIFIER, expecting '}' in ok.conf:4:17-4:20:\n"
         "4-----> destination d { fle(\n",
         "syntax error, unexpected LL_IDENTIFIER, expecting '}'", "ok.conf", 4, 17},
        {"Error parsing log statement, syntax error, unexpected LL_IDENTIFIER, expecting '}' in "
         "/run/stock-syslog-ng/syslog-ng.conf:32:7-32:15:\n",
         "syntax error, unexpected LL_IDENTIFIER, expecting '}'", "/run/stock-syslog-ng/syslog-ng.conf", 32, 7},
        {"[2026-12-23T18:01:28.971371] Automatic assignment of persist names failed, as conflicting persist-names "
         "were found. Please override; persist_name='affile_dd_writers(/a.log)', location='a.conf:4:18', "
         "location='a.conf:3:18'\n",
         "Automatic assignment of persist names failed, as conflicting persist-names were found. Please override",
         "a.conf", 4, 18},
        {"[2026-12-23T18:00:00.000000] Error initializing new configuration, reverting to old config;\n",
         "Error initializing new configuration, reverting to old config;", "", 0, 0},
        {"[2026-12-23T18:00:00.000000] syslog-ng starting up; version='3.38.1'\n", "", "", 0, 0},
    };
    for (const Case &c : cases) {
        const stockdaemon::DaemonError e = stockdaemon::firstDaemonError(c.output);
        EXPECT_EQ(e.message, c.message) << c.output;
        EXPECT_EQ(e.file, c.file) << c.output;
        EXPECT_EQ(e.line, c.line) << c.output;
        EXPECT_EQ(e.column, c.column) << c.output;
    }
}

TEST(VerdictChannel, PlacesInTheCopyArePlacesInTheModulesFile) {
    const std::string module = "a\nfile(\"x\" file_size_limit(10)) y;\nb\n";
    const std::string copy = stockdaemon::standInCopy(module);
    struct Case {
        long line, column;  // in the copy
        bool inModule;
        long wantLine, wantColumn;
    } cases[] = {
        {2, 1, true, 1, 1},
        {3, 5, true, 2, 5},     // before the dropped clause
        {3, 10, true, 2, 30},   // after it: its 20 columns come back
        {4, 1, true, 3, 1},
        {1, 1, false, 1, 1},    // the version line
        {5, 1, false, 5, 1},    // the statistics
    };
    for (const Case &c : cases) {
        // moduleLocation rewrites both numbers in place, so it works on copies and the case keeps
        // its originals for the messages.
        long line = c.line;
        long column = c.column;
        EXPECT_EQ(stockdaemon::moduleLocation(module, &line, &column), c.inModule) << c.line << ":" << c.column;
        if (c.inModule) {
            EXPECT_EQ(line, c.wantLine) << c.line << ":" << c.column;
            EXPECT_EQ(column, c.wantColumn) << c.line << ":" << c.column;
        }
    }
    // sizeof counts the closing NUL, hence the + 1: the substring is exactly as long as the
    // options text, which must be the end of the copy.
    EXPECT_EQ(copy.substr(copy.size() - sizeof stockdaemon::kStatsOptions + 1), stockdaemon::kStatsOptions);
}

}  // namespace
