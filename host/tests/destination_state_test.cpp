// Reading what the daemon says and counts about each destination, from
// lines and statistics as Debian's syslog-ng 3.38 writes them.
#include <gtest/gtest.h>

#include "destination_state.h"

namespace {

using namespace slhost;

// `syslog-ng-ctl stats` after one message to each of a file in a missing
// directory, a loopback port nobody holds and a file that works.
constexpr char kStats[] =
    "SourceName;SourceId;SourceInstance;State;Type;Number\n"
    "dst.file;d_2_etc.log#0;/var/log/missing/etc.log;a;written;0\n"
    "dst.file;d_2_etc.log#0;/var/log/missing/etc.log;a;queued;2\n"
    "dst.file;d_2_etc.log#0;/var/log/missing/etc.log;a;dropped;0\n"
    "destination;d_2_etc.log;;a;processed;2\n"
    "dst.udp;d_3#0;udp,127.0.0.1:5599;a;written;1\n"
    "dst.udp;d_3#0;udp,127.0.0.1:5599;a;queued;1\n"
    "dst.udp;d_3#0;udp,127.0.0.1:5599;a;dropped;0\n"
    "destination;d_3;;a;processed;2\n"
    "dst.file;d_4_ok.log#0;/var/log/a;b.log;a;written;2\n"
    "dst.file;d_4_ok.log#0;/var/log/a;b.log;a;queued;0\n"
    "destination;d_4_ok.log;;a;processed;2\n"
    "destination;d_5_new.log;;a;processed;0\n"
    "dst.udp;d_6#0;udp,127.0.0.1:5600;a;written;0\n"
    "destination;d_6;;a;processed;0\n"
    "global;msg_clones;;a;processed;0\n";

// Two kinds of row feed one entry. A "destination" row names the destination plainly, while a
// "dst.file" or "dst.udp" row carries the same name with "#0" after it, which has to go before the
// rows can meet under one key.
TEST(DestinationStats, PerDestinationName) {
    const auto stats = parseDestinationStats(kStats);
    ASSERT_EQ(stats.count("d_2_etc.log"), 1u);
    const DestinationCounters &file = stats.at("d_2_etc.log");
    // The "destination" row alone makes a destination declared; opened needs a "dst." row as well.
    // d_2_etc.log has both kinds, d_5_new.log just the first.
    EXPECT_TRUE(file.declared);
    EXPECT_TRUE(file.opened);
    EXPECT_EQ(file.target, "/var/log/missing/etc.log");
    // This number is from the "processed" row and counts messages routed here, not delivered: 2
    // matched, 0 written and 2 queued describe a file that could not be opened.
    EXPECT_EQ(file.matched, 2);
    EXPECT_EQ(file.written, 0);
    EXPECT_EQ(file.queued, 2);
    EXPECT_EQ(stats.at("d_3").target, "127.0.0.1:5599");
    EXPECT_EQ(stats.at("d_3").written, 1);
    // A path with ';' in it: the last three fields are counted from the end.
    EXPECT_EQ(stats.at("d_4_ok.log").target, "/var/log/a;b.log");
    EXPECT_EQ(stats.at("d_4_ok.log").written, 2);
    // A file without a message yet has no writer.
    EXPECT_TRUE(stats.at("d_5_new.log").declared);
    EXPECT_FALSE(stats.at("d_5_new.log").opened);
    // Rows of other sources, such as "global", must not create an entry, or a counter's name would
    // pass for a destination.
    EXPECT_EQ(stats.count("msg_clones"), 0u);
}

TEST(DestinationEvents, SinceTheLatestStart) {
    const std::string output =
        "[2026-12-25T04:36:13.000000] Syslog connection established; fd='13', server='AF_INET(127.0.0.1:5599)', "
        "local='AF_INET(0.0.0.0:0)'\n"
        "[2026-12-25T04:36:13.100000] syslog-ng starting up; version='3.38.1'\n"
        "[2026-12-25T04:36:15.164117] Error opening file for writing; filename='/var/log/missing/etc.log', "
        "error='No such file or directory (2)'\n"
        "stock syslog-ng: a line of the stand-in's own\n"
        "[2026-12-25T04:36:15.164943] Syslog connection broken; fd='13', server='AF_INET(127.0.0.1:5599)', "
        "time_reopen='60'\n"
        "[2026-12-25T04:36:16.000000] Syslog connection accepted; fd='15', client='AF_UNIX(anonymous)', "
        "local='AF_UNIX(/dev/log)'\n";
    // The "starting up" line discards what came before it, so the connection established at
    // 04:36:13.0 does not count for the daemon started 0.1 s later.
    const auto events = destinationEvents(output);
    ASSERT_EQ(events.size(), 2u);  // the connection before the start, and the client's, are none
    EXPECT_EQ(events[0].kind, DestinationEvent::kOpenFailed);
    EXPECT_EQ(events[0].target, "/var/log/missing/etc.log");
    EXPECT_EQ(events[0].reason, "No such file or directory (2)");
    EXPECT_EQ(events[1].kind, DestinationEvent::kBroken);
    EXPECT_EQ(events[1].target, "127.0.0.1:5599");
    EXPECT_EQ(events[1].reopen, 60);
    // The stamps 15.164117 and 15.164943 fall in one second and the fraction is dropped, so the
    // difference is 0.
    EXPECT_EQ(events[1].at - events[0].at, 0);
}

// Takes its time from the parser under test, so the expected texts rest on the same reading of a
// stamp as the events do. The line has no start before it and still yields an event; if none came
// out, at(0) would throw and fail the test.
time_t at(const char *stamp) {
    return destinationEvents(std::string("[") + stamp + "] Syslog connection established; server='AF_INET(x:1)'\n")
        .at(0)
        .at;
}

TEST(DestinationJudgement, EachState) {
    const auto stats = parseDestinationStats(kStats);
    const time_t failed = at("2026-12-25T04:36:15.0");
    const DestinationEvent openFailed{DestinationEvent::kOpenFailed, "/var/log/missing/etc.log", failed,
                                      "No such file or directory (2)", 0};
    const DestinationEvent broken{DestinationEvent::kBroken, "127.0.0.1:5599", failed, "connection broken", 60};
    // 70 s after the failure is 10 s after the suspension ends at failed + 60.
    const DestinationEvent established{DestinationEvent::kEstablished, "127.0.0.1:5599", failed + 70, "", 0};
    struct Case {
        const char *what;
        std::string name;
        bool isFile;
        std::vector<DestinationEvent> events;
        // Passed in rather than read from the clock: with a reopen time of 60 s, failed + 1 is
        // still suspended and failed + 61 is past it.
        time_t now;
        const char *state;
        std::string words;
    };
    // The d_3 cases share the same counters, so events and time alone decide between them.
    // d_4_ok.log is given a failure of another path, which must not count against it. d_6 has a
    // "dst.udp" row yet is unused, because nothing was processed or written.
    const Case cases[] = {
        {"a file that cannot be opened", "d_2_etc.log", true, {openFailed}, failed + 1, kFailing,
         "failing since " + isoUtc(failed) +
             ": cannot open the file: No such file or directory (2) (written 0, dropped 0, queued 2)"},
        {"a connection suspended", "d_3", false, {broken}, failed + 1, kFailing,
         "failing since " + isoUtc(failed) + ": connection broken (time_reopen 60 s); suspended until " +
             isoUtc(failed + 60) + " (written 1, dropped 0, queued 1)"},
        {"a connection past its reopen time", "d_3", false, {broken}, failed + 61, kFailing,
         "failing since " + isoUtc(failed) +
             ": connection broken (time_reopen 60 s); the daemon reconnects at the next message (written 1, "
             "dropped 0, queued 1)"},
        {"a connection made again", "d_3", false, {broken, established}, failed + 71, kDelivering,
         "delivering to 127.0.0.1:5599 (written 1, dropped 0, queued 1)"},
        {"a file that writes", "d_4_ok.log", true, {openFailed}, failed + 1, kDelivering,
         "delivering to /var/log/a;b.log (written 2, dropped 0, queued 0)"},
        {"a file with no message yet", "d_5_new.log", true, {}, failed, kUnused,
         "not yet used (the daemon opens the file with its first message)"},
        {"a UDP destination with no message yet", "d_6", false, {}, failed, kUnused,
         "not yet used (a UDP destination shows a failure only once a message was sent)"},
        {"a destination the daemon does not run", "d_9", false, {}, failed, kUnknownState,
         "unknown: the running configuration has no destination d_9"},
    };
    for (const Case &c : cases) {
        const DestinationState s = judgeDestination(c.name, c.isFile, stats, c.events, c.now);
        EXPECT_EQ(s.state, c.state) << c.what;
        EXPECT_EQ(s.words(), c.words) << c.what;
    }
    // A file that failed and has written since, with its queue emptied, recovered.
    std::map<std::string, DestinationCounters> recovered = stats;
    // The old failure stays in the events passed below; the counters alone, written 0 to 2 and
    // queued 2 to 0, have to outweigh it.
    recovered["d_2_etc.log"].written = 2;
    recovered["d_2_etc.log"].queued = 0;
    EXPECT_EQ(judgeDestination("d_2_etc.log", true, recovered, {openFailed}, failed + 5).state, kDelivering);
    // Suspended until a moment: the test message waits for it.
    const DestinationState suspended = judgeDestination("d_3", false, stats, {broken}, failed + 1);
    // The end is exclusive: suspended at failed + 59, no longer at failed + 60.
    EXPECT_TRUE(suspended.suspendedAt(failed + 59));
    EXPECT_FALSE(suspended.suspendedAt(failed + 60));
    // A missing "until" gives the empty default, so the comparison fails and prints the JSON.
    EXPECT_EQ(suspended.json().value("until", ""), isoUtc(failed + 60)) << slhost::jsonText(suspended.json());
}

// Only a file's name takes in the third argument, and a remote rule ignores it. Console and telnet
// carry no rule number, and a web rule has no destination name at all.
TEST(DestinationNames, AsTheFileNamesThem) {
    EXPECT_EQ(destinationNameOf(2, "file", "app.log"), "d_2_app.log");
    EXPECT_EQ(destinationNameOf(3, "remote", "ignored"), "d_3");
    EXPECT_EQ(destinationNameOf(4, "console", ""), "console");
    EXPECT_EQ(destinationNameOf(5, "telnet", ""), "telnet");
    EXPECT_EQ(destinationNameOf(6, "web", ""), "");
}

}  // namespace
