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

// Rows of several kinds end up in one entry per destination name. The writer's id d_2_etc.log#0
// loses its #0, so that its counts join those of the destination row d_2_etc.log.
TEST(DestinationStats, PerDestinationName) {
    const auto stats = parseDestinationStats(kStats);
    // Stop here if the entry is missing, since at() on the next line would throw instead of
    // reporting a plain failure.
    ASSERT_EQ(stats.count("d_2_etc.log"), 1u);
    const DestinationCounters &file = stats.at("d_2_etc.log");
    EXPECT_TRUE(file.declared);
    EXPECT_TRUE(file.opened);
    EXPECT_EQ(file.target, "/var/log/missing/etc.log");
    // The match count comes from the destination row (processed 2), the written and queued counts
    // from the dst.file rows. Two messages matched, none written and two queued is what an
    // unopenable file looks like.
    EXPECT_EQ(file.matched, 2);
    EXPECT_EQ(file.written, 0);
    EXPECT_EQ(file.queued, 2);
    EXPECT_EQ(stats.at("d_3").target, "127.0.0.1:5599");
    EXPECT_EQ(stats.at("d_3").written, 1);
    // A path with ';' in it: the last three fields are counted from the end.
    EXPECT_EQ(stats.at("d_4_ok.log").target, "/var/log/a;b.log");
    // This row splits into seven fields instead of six. Counted from the start, b.log would be
    // taken for the state and the number would be missed.
    EXPECT_EQ(stats.at("d_4_ok.log").written, 2);
    // A file without a message yet has no writer.
    EXPECT_TRUE(stats.at("d_5_new.log").declared);
    // Only a dst row marks a destination as opened. The destination row alone, here with processed
    // 0, proves no more than that the configuration has it.
    EXPECT_FALSE(stats.at("d_5_new.log").opened);
    // The row has the same shape as a destination's, but its source name is global, so it must not
    // create an entry.
    EXPECT_EQ(stats.count("msg_clones"), 0u);
}

TEST(DestinationEvents, SinceTheLatestStart) {
    // The order of these lines matters: a connection comes before the start line, then two
    // failures with a line without a timestamp between them, then an accepted client. Only the two
    // failures may come out, in the order they were logged.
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
    const auto events = destinationEvents(output);
    // An assertion that ends the test, because the lines below index both events.
    ASSERT_EQ(events.size(), 2u);  // the connection before the start, and the client's, are none
    EXPECT_EQ(events[0].kind, DestinationEvent::kOpenFailed);
    EXPECT_EQ(events[0].target, "/var/log/missing/etc.log");
    // The error text is kept whole, with the errno in brackets, since it is later shown to the
    // user as the reason.
    EXPECT_EQ(events[0].reason, "No such file or directory (2)");
    EXPECT_EQ(events[1].kind, DestinationEvent::kBroken);
    EXPECT_EQ(events[1].target, "127.0.0.1:5599");
    // The quoted '60' of the log line becomes a number, which the judgement adds to the time of
    // the failure to get the end of the suspension.
    EXPECT_EQ(events[1].reopen, 60);
    // Times are held in whole seconds: 04:36:15.164117 and 04:36:15.164943 both become 04:36:15,
    // so the difference is exactly 0.
    EXPECT_EQ(events[1].at - events[0].at, 0);
}

// One row's daemon statistics: a writer's written, queued and its path.
std::string writer(const std::string &name, const std::string &driver, const std::string &target, int written,
                   int queued) {
    const std::string head = "dst." + driver + ";" + name + "#0;" + (driver == "udp" ? "udp," : "") + target + ";a;";
    // Dropped is fixed at 0, which is why each expected text with counters says "dropped 0".
    return head + "written;" + std::to_string(written) + "\n" + head + "queued;" + std::to_string(queued) + "\n" +
           head + "dropped;0\n";
}
// The processed count of 3 is arbitrary here: the expected words show written, dropped and queued,
// never the matches.
std::string declared(const std::string &name) { return "destination;" + name + ";;a;processed;3\n"; }

// Each row is a single look with its own memory, clock and disk answer, so the outcome depends on
// nothing outside the table. How memory builds up from look to look is tested in AcrossLooks.
TEST(DestinationJudgement, EachStateFromItsOwnDestination) {
    const time_t failed = 1798173375;  // 2026-12-25T04:36:15Z
    // The fields are kind, target, time, reason and reopen seconds. A file that fails to open has
    // no reopen time in its log line, hence the 0.
    const DestinationEvent openFailed{DestinationEvent::kOpenFailed, "/var/log/missing/etc.log", failed,
                                      "No such file or directory (2)", 0};
    const DestinationEvent broken{DestinationEvent::kBroken, "127.0.0.1:5599", failed, "connection broken", 60};
    // 70 s after the failure is past the 60 s suspension, so this connection comes at a time when
    // a recovery would be possible. The rows below show that it is still not taken for one.
    const DestinationEvent reconnected{DestinationEvent::kEstablished, "127.0.0.1:5599", failed + 70, "", 0};
    DestinationMemory failedEarlier;  // a look 100 s before saw the file fail
    failedEarlier.failingSince = failed - 100;
    // The written count of 4 equals the one in the row that uses this memory. The queue counts as
    // standing since 04:36:12, which gives the "none written for 3 s" of the expected words.
    DestinationMemory queuedBefore;  // a look 3 s before saw the same counts
    queuedBefore.written = 4;
    queuedBefore.queuedSince = failed - 3;
    // The baseline is the written count that later looks are compared with. With a baseline of 1,
    // written 1 after the suspension still means failing, while written 2 means a message went out
    // since.
    DestinationMemory suspendedBefore;  // a look during the suspension
    suspendedBefore.failingSince = failed;
    suspendedBefore.lastFailure = failed;
    suspendedBefore.until = failed + 60;
    suspendedBefore.baseline = 1;
    suspendedBefore.reason = "connection broken (time_reopen 60 s)";
    const DestinationMemory none;  // the first look
    // The baseline of 3 lies above the written 1 of the new counters. A count that fell is no sign
    // of a write, so the failure has to stay although the log no longer mentions it.
    DestinationMemory restarted = suspendedBefore;  // a daemon that counts from 0 again
    restarted.baseline = 3;
    const std::string udp = declared("d_3");
    const std::string missing = declared("d_2_etc.log");
    // The time is part of the row, so suspensions and standing queues can be tested without
    // waiting. The words are compared whole, including the counters at their end.
    struct Case {
        const char *what;
        std::string stats;
        DestinationQuery query;
        std::vector<DestinationEvent> events;
        DestinationMemory memory;
        std::string onDisk;  // what the file system says of the file's directory
        time_t now;
        const char *state;
        const char *words;
    };
    // The path must equal the target in the statistics and in the event. Counters and failures of
    // another path under the same name are left out, as the row with the reused rule number shows.
    const DestinationQuery etc{"d_2_etc.log", DestinationKind::kFile, "/var/log/missing/etc.log"};
    const DestinationQuery remote{"d_3", DestinationKind::kUdp, "127.0.0.1:5599"};
    // Neighbouring rows often differ in one input, to show what decides. With the directory
    // missing on disk, the disk's words replace the daemon's, but the time stays that of the
    // event. An open failure with written 2 and queued 0 counts as over, while written 5 and
    // queued 2 does not. For the broken connection, 04:36:15 plus 60 s gives 04:37:15: at failed +
    // 1 the text names that end, at failed + 61 it says the daemon reconnects at the next message.
    const Case cases[] = {
        {"a file in a directory that is missing", missing + writer("d_2_etc.log", "file", etc.target, 0, 2), etc,
         {openFailed}, none, "directory missing: /var/log/missing", failed + 1, kFailing,
         "failing since 2026-12-25T04:36:15Z: directory missing: /var/log/missing (written 0, dropped 0, queued 2)"},
        {"a file the daemon cannot open, for a reason the disk does not show",
         missing + writer("d_2_etc.log", "file", etc.target, 0, 2), etc, {openFailed}, none, "", failed + 1, kFailing,
         "failing since 2026-12-25T04:36:15Z: cannot open the file: No such file or directory (2) (written 0, "
         "dropped 0, queued 2)"},
        {"a file that failed to open and wrote nothing", missing + writer("d_2_etc.log", "file", etc.target, 0, 0), etc,
         {openFailed}, none, "", failed + 1, kFailing,
         "failing since 2026-12-25T04:36:15Z: cannot open the file: No such file or directory (2) (written 0, "
         "dropped 0, queued 0)"},
        {"a file that cannot be opened while lines queue after earlier writes",
         missing + writer("d_2_etc.log", "file", etc.target, 5, 2), etc, {openFailed}, none, "", failed + 1, kFailing,
         "failing since 2026-12-25T04:36:15Z: cannot open the file: No such file or directory (2) (written 5, "
         "dropped 0, queued 2)"},
        {"a file that failed and has written since, its queue empty",
         missing + writer("d_2_etc.log", "file", etc.target, 2, 0), etc, {openFailed}, none, "", failed + 5, kDelivering,
         "delivering to /var/log/missing/etc.log (written 2, dropped 0, queued 0)"},
        {"the first failure's time through the daemon's later lines",
         missing + writer("d_2_etc.log", "file", etc.target, 0, 2), etc, {openFailed}, failedEarlier, "", failed + 1,
         kFailing,
         "failing since 2026-12-25T04:34:35Z: cannot open the file: No such file or directory (2) (written 0, "
         "dropped 0, queued 2)"},
        {"a file on a full file system, the daemon naming only a descriptor",
         declared("d_4_big.log") + writer("d_4_big.log", "file", "/mnt/small/big.log", 4, 3),
         {"d_4_big.log", DestinationKind::kFile, "/mnt/small/big.log"}, {}, none, "file system full at /mnt/small",
         failed, kFailing, "failing since 2026-12-25T04:36:15Z: file system full at /mnt/small (written 4, dropped 0, queued 3)"},
        {"a queue that stands 2 s without a write",
         declared("d_4_big.log") + writer("d_4_big.log", "file", "/mnt/small/big.log", 4, 3),
         {"d_4_big.log", DestinationKind::kFile, "/mnt/small/big.log"}, {}, queuedBefore, "", failed, kFailing,
         "failing since 2026-12-25T04:36:12Z: 3 queued, none written for 3 s (written 4, dropped 0, queued 3)"},
        {"a queue seen once", declared("d_4_big.log") + writer("d_4_big.log", "file", "/mnt/small/big.log", 4, 3),
         {"d_4_big.log", DestinationKind::kFile, "/mnt/small/big.log"}, {}, none, "", failed, kDelivering,
         "delivering to /mnt/small/big.log (written 4, dropped 0, queued 3)"},
        {"a location changed and back: the present file's counters only",
         declared("d_5_app.log") + writer("d_5_app.log", "file", "/tmp/app.log", 7, 1) +
             writer("d_5_app.log", "file", "/var/log/app.log", 5, 0),
         {"d_5_app.log", DestinationKind::kFile, "/var/log/app.log"}, {}, none, "", failed, kDelivering,
         "delivering to /var/log/app.log (written 5, dropped 0, queued 0)"},
        {"a rule number reused: the deleted rule's file is not its own",
         declared("d_6_x.log") + writer("d_6_x.log", "file", "/old/x.log", 0, 2),
         {"d_6_x.log", DestinationKind::kFile, "/var/log/x.log"},
         {{DestinationEvent::kOpenFailed, "/old/x.log", failed, "No such file or directory (2)", 0}}, none, "", failed,
         kUnused, "not yet used (the daemon opens the file with its first message)"},
        {"a connection suspended", udp + writer("d_3", "udp", remote.target, 1, 1), remote, {broken}, none, "",
         failed + 1, kFailing,
         "failing since 2026-12-25T04:36:15Z: connection broken (time_reopen 60 s); suspended until "
         "2026-12-25T04:37:15Z (written 1, dropped 0, queued 1)"},
        {"a connection past its reopen time", udp + writer("d_3", "udp", remote.target, 1, 1), remote, {broken}, none, "",
         failed + 61, kFailing,
         "failing since 2026-12-25T04:36:15Z: connection broken (time_reopen 60 s); the daemon reconnects at the next "
         "message (written 1, dropped 0, queued 1)"},
        {"a reload's new connection, nothing written since", udp + writer("d_3", "udp", remote.target, 1, 0), remote,
         {broken, reconnected}, suspendedBefore, "", failed + 71, kFailing,
         "failing since 2026-12-25T04:36:15Z: connection broken (time_reopen 60 s); the daemon reconnects at the next "
         "message (written 1, dropped 0, queued 0)"},
        {"a restart's fresh counters and no failure line", udp + writer("d_3", "udp", remote.target, 1, 0), remote, {},
         restarted,
         "", failed + 71, kFailing,
         "failing since 2026-12-25T04:36:15Z: connection broken (time_reopen 60 s); the daemon reconnects at the next "
         "message (written 1, dropped 0, queued 0)"},
        {"a write after the suspension's end, no failure line since", udp + writer("d_3", "udp", remote.target, 2, 0),
         remote, {broken, reconnected}, suspendedBefore, "", failed + 71, kSending,
         "sending (UDP gives no receipt) to 127.0.0.1:5599 (written 2, dropped 0, queued 0)"},
        {"a UDP destination with no message yet", udp + writer("d_3", "udp", remote.target, 0, 0), remote, {}, none, "",
         failed, kUnused, "not yet used (a UDP destination shows a failure only once a message was sent)"},
        {"a UDP destination the daemon reports no failure of", udp + writer("d_3", "udp", remote.target, 1, 0), remote,
         {}, none, "", failed, kSending, "sending (UDP gives no receipt) to 127.0.0.1:5599 (written 1, dropped 0, queued 0)"},
        {"a destination the daemon does not run", udp, {"d_9", DestinationKind::kUdp, "127.0.0.1:26113", 9}, {}, none, "",
         failed, kUnknownState, "unknown: the running configuration has no destination for rule 9 (127.0.0.1:26113)"},
    };
    for (const Case &c : cases) {
        // The judgement updates the memory it is given, so it works on a copy and the table stays
        // constant.
        DestinationMemory memory = c.memory;
        // The path asked for is ignored. An empty answer means the disk shows no cause, which
        // leaves the daemon's own reason to be used.
        const auto onDisk = [&c](const std::string &) { return c.onDisk; };
        const DestinationState s = judgeDestination(c.query, parseDestinationStats(c.stats), c.events, c.now, memory, onDisk);
        // Expectations that do not end the test, so one wrong row does not hide the others; the
        // row's description says which one failed.
        EXPECT_EQ(s.state, c.state) << c.what;
        EXPECT_EQ(s.words(), c.words) << c.what;
    }
}

// One look after another, as the service makes them: a failure stays through
// a reload's reconnection and ends with a write after the suspension.
TEST(DestinationJudgement, AcrossLooks) {
    const time_t failed = 1798173375;
    const DestinationQuery remote{"d_3", DestinationKind::kUdp, "127.0.0.1:5599"};
    // A reopen time of 2 s keeps the suspension short: it ends at failed + 2, before the
    // reconnection at failed + 5.
    const DestinationEvent broken{DestinationEvent::kBroken, "127.0.0.1:5599", failed, "connection broken", 2};
    const DestinationEvent reconnected{DestinationEvent::kEstablished, "127.0.0.1:5599", failed + 5, "", 0};
    const auto none = [](const std::string &) { return std::string(); };
    // Only the written count changes between looks and the queue stays empty, so a change of state
    // can only come from a write or the passing time.
    const auto statsOf = [](int written) {
        return parseDestinationStats(declared("d_3") + writer("d_3", "udp", "127.0.0.1:5599", written, 0));
    };
    // One memory goes through all three looks, so their order matters: the first records the
    // failure that the later ones judge against.
    DestinationMemory m;
    // The failure at 04:36:15 plus 2 s gives 04:36:17, although the look itself is made at
    // 04:36:16.
    EXPECT_EQ(judgeDestination(remote, statsOf(1), {broken}, failed + 1, m, none).until, "2026-12-25T04:36:17Z");
    // The suspension is over and the connection is back, but written is still 1. A UDP connection
    // proves nothing about delivery, so the failure stays.
    EXPECT_EQ(judgeDestination(remote, statsOf(1), {broken, reconnected}, failed + 6, m, none).state, kFailing);
    // Written went from 1 to 2 after the suspension's end, and that ends the failure.
    EXPECT_EQ(judgeDestination(remote, statsOf(2), {broken, reconnected}, failed + 7, m, none).state, kSending);
    // A file's queue seen standing at two looks 2 s apart.
    const DestinationQuery file{"d_4_big.log", DestinationKind::kFile, "/mnt/small/big.log"};
    // The same counters, written 4 and queued 3, serve all three looks, so the queue stands still
    // and only the clock moves.
    const auto fileStats = parseDestinationStats(declared("d_4_big.log") + writer("d_4_big.log", "file", file.target, 4, 3));
    DestinationMemory f;
    // The first look has nothing to compare with. It only notes since when the queue stands,
    // because a queue seen once may be about to empty.
    EXPECT_EQ(judgeDestination(file, fileStats, {}, failed, f, none).state, kDelivering);
    EXPECT_EQ(judgeDestination(file, fileStats, {}, failed + 1, f, none).state, kDelivering);
    // Exactly 2 s is already enough, as 1 s above was not.
    const DestinationState stalled = judgeDestination(file, fileStats, {}, failed + 2, f, none);
    EXPECT_EQ(stalled.state, kFailing);
    // The failure dates from the first look that saw the queue, not from the one at 04:36:17 that
    // judged it.
    EXPECT_EQ(stalled.since, "2026-12-25T04:36:15Z");
}

// The rule's number keeps names apart for files and remote hosts. A file's name is added to it, a
// remote rule's is ignored, console and telnet go by their bare kind without a number, and web
// yields no name.
TEST(DestinationNames, AsTheFileNamesThem) {
    EXPECT_EQ(destinationNameOf(2, "file", "app.log"), "d_2_app.log");
    EXPECT_EQ(destinationNameOf(3, "remote", "ignored"), "d_3");
    EXPECT_EQ(destinationNameOf(4, "console", ""), "console");
    EXPECT_EQ(destinationNameOf(5, "telnet", ""), "telnet");
    EXPECT_EQ(destinationNameOf(6, "web", ""), "");
}

}  // namespace
