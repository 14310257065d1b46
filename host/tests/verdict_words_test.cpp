// A daemon's verdict in the words and JSON of a reply.
#include <gtest/gtest.h>

#include "daemon_watch.h"
#include "json.h"
#include "stock_daemon.h"

namespace {

using slhost::jsonText;

// Checks the sentence and the JSON made from a daemon's verdict, first for an exit with a status,
// reason and place, then for a reload that was applied.
TEST(VerdictWords, SayWhatTheDaemonDidWithItsReasonAndPlace) {
    slhost::DaemonVerdict v;
    v.state = stockdaemon::kExited;
    v.exitStatus = 1;
    v.reason = "syntax error";
    v.file = "/opt/brevok/etc/syslog-ng.conf";
    v.line = 3;
    v.column = 9;
    EXPECT_EQ(v.words(), "daemon exited with status 1: syntax error (/opt/brevok/etc/syslog-ng.conf:3:9)");
    EXPECT_EQ(jsonText(v.json()),
              "{\"state\":\"exited\",\"reason\":\"syntax error\",\"file\":\"/opt/brevok/etc/syslog-ng.conf\","
              "\"line\":3,\"column\":9,\"exit_status\":1,"
              "\"words\":\"daemon exited with status 1: syntax error (/opt/brevok/etc/syslog-ng.conf:3:9)\"}");
    // Clears the reason, place and exit status of the first case; with these unset, the JSON
    // leaves their keys out altogether.
    v = {};
    v.state = stockdaemon::kApplied;
    EXPECT_EQ(v.words(), "reload applied");
    EXPECT_EQ(jsonText(v.json()), "{\"state\":\"applied\",\"words\":\"reload applied\"}");
}

}  // namespace
