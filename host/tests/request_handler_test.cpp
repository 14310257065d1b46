// Rule changes as transactions: the module sees the stored values during the
// request, and the store changes only when the module answers status 0.
// The module here is scripted (scripted_module.cpp), so nothing touches the
// machine's configuration file or processes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "daemon_watch.h"
#include "datamodel_store.h"
#include "framework.h"
#include "json.h"
#include "module_loader.h"
#include "request_handler.h"
#include "scripted_handler.h"

namespace {

// Tests on this fixture set the module's answer through status, send requests as lists of words
// through handler, and then compare the reply, what the module recorded and what the store holds.
// They count on rule 1 being the only rule at the start, with Level info, so the first rule added
// gets number 2. The two pointers lead to values the module records while it is called. Read them
// before the next request, which may overwrite them.
class Handler : public slhosttest::ScriptedHandler {
protected:
    // The count is cleared here because tests compare it with exact numbers, such as 3 after three
    // rejected changes, and calls from before the test body would be added to it.
    Handler() {
        calls = scripted<uint32_t>("scriptedCalls");
        seenLevel = scripted<char>("scriptedSeenLevel");
        *calls = 0;
    }

    // Copies the rule's parameters into a map by name, so a snapshot taken before a request can be
    // compared with one taken after it. A rule that does not exist gives an empty map: operator[]
    // on it then yields an empty string, while at() throws and fails the test.
    std::map<std::string, std::string> stored(int n) {
        std::map<std::string, std::string> out;
        if (auto r = store.rule(n)) {
            for (const auto &p : r->params) out[p.name] = p.value;
        }
        return out;
    }

    uint32_t *calls = nullptr;
    char *seenLevel = nullptr;
};

// The name is sent in lower case and comes back stored as Level, so names match without regard to
// case. The module must see info, the value from before the request, while the store holds err
// once the module has answered 0.
TEST_F(Handler, ModifySeesTheOldValuesAndCommitsOnStatusZero) {
    const slhost::Reply r = handler.handle({"set", "1", "level=err"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(*operation, uint32_t{OBJ_OP_MODIFY});
    EXPECT_STREQ(seenLevel, "info");
    EXPECT_EQ(stored(1)["Level"], "err");
    EXPECT_TRUE(storeTakesAWrite());
}

TEST_F(Handler, RejectedChangesLeaveTheStoreAsItWas) {
    *status = SL_ERR_UNSUPPORTED_VALUE;
    const auto before = stored(1);
    struct Case {
        slhost::Message request;
    };
    // The three kinds of change are all well formed, so that the refusal can only come from the
    // module's status. Rule 1 is the target of both set and del, which makes a wrongly kept change
    // visible in the snapshot or in the list of rule numbers.
    const Case cases[] = {{{"set", "1", "Level=err"}}, {{"add", "Name=x.log"}}, {{"del", "1"}}};
    for (const Case &c : cases) {
        const slhost::Reply r = handler.handle(c.request);
        EXPECT_NE(r.exitCode, 0) << c.request[0];
        EXPECT_NE(r.err.find("rejected (status -235)"), std::string::npos) << r.err;
        // One newline means the whole error is a single line, ended by that newline.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(store.instances(), std::vector<int>{1}) << c.request[0];
        // Compared inside the loop, so that a change that slipped through is blamed on the request
        // that made it and not on a later one.
        EXPECT_EQ(stored(1), before) << c.request[0];
        EXPECT_TRUE(storeTakesAWrite());
    }
    // Three requests, three calls: each one reached the module exactly once and was not retried. A
    // refusal by the handler's own checks would have left the count lower.
    EXPECT_EQ(*calls, 3u);
}

TEST_F(Handler, AddTakesTheLowestFreeNumberAndStoresAllTenParameters) {
    ASSERT_EQ(handler.handle({"add", "Name=a.log"}).exitCode, 0);
    ASSERT_EQ(handler.handle({"add", "Name=b.log", "Destination=console"}).exitCode, 0);
    ASSERT_EQ(handler.handle({"del", "2"}).exitCode, 0);
    const slhost::Reply r = handler.handle({"add", "NAME=c.log", "FilterText=it's"});
    EXPECT_EQ(r.out, "added rule 2 (status 0)\ndaemon: reload applied\n");
    EXPECT_EQ(*operation, uint32_t{OBJ_OP_ADD});
    const auto c = stored(2);
    // The request named only two parameters, so the other eight come from defaults. A rule stored
    // with just the given ones would have size 2.
    EXPECT_EQ(c.size(), 10u);
    EXPECT_EQ(c.at("Name"), "c.log");
    EXPECT_EQ(c.at("FilterText"), "it's");
    EXPECT_EQ(c.at("Destination"), "file");  // the default, not b.log's console
    EXPECT_EQ(c.at("MaximumSize"), "1024");
    // Rule 3 keeps its own number and values when the gap below it is filled.
    EXPECT_EQ(stored(3).at("Destination"), "console");
}

TEST_F(Handler, BadInputIsRefusedBeforeTheModuleIsAsked) {
    struct Case {
        slhost::Message request;
        const char *says;
    };
    // Strings with a NUL in them are built with an explicit length, since a plain literal would
    // end at the NUL and the case would test nothing. The length counts the NUL: "Name=nul" is 8
    // bytes, the NUL 1 and "evil.log" 8, which makes 17. The reported position counts within the
    // value only, so that case says 3 bytes and an empty value followed by a NUL says 0. The
    // 1024-byte name is the shortest value over the limit of 1023.
    const Case cases[] = {
        {{"add", "Colour=red"}, "unknown parameter name \"Colour\""},
        {{"add", "Level"}, "expected NAME=VALUE"},
        {{"add", "Level=err", "level=warn"}, "parameter Level given twice"},
        {{"set", "5", "Level=err"}, "no rule 5"},
        {{"set", "x", "Level=err"}, "\"x\" is not a rule number"},
        {{"set", "1"}, "at least one NAME=VALUE"},
        {{"del", "9"}, "no rule 9"},
        {{"del", "-1"}, "is not a rule number"},
        {{"del", "1000001"}, "is not a rule number"},
        {{"del", "+2"}, "is not a rule number"},
        // A live view is the service loop's: the handler never runs one.
        {{"live", "2"}, "live: needs the service's own connection handling"},
        {{"del"}, "del needs one rule number"},
        {{"del", "2", "3"}, "del needs one rule number"},
        {{"set"}, "set needs a rule number"},
        {{"log", "8", "both"}, "not 0 to 7"},
        {{"log", "7", "loud"}, "log sinks \"loud\""},
        {{"frobnicate"}, "unknown request"},
        {{"add", "Name=" + std::string(1024, 'n')},
         "Name: the value has 1024 bytes; the framework takes at most 1023"},
        {{"set", "1", "FilterText=" + std::string(2000, 'f')},
         "FilterText: the value has 2000 bytes; the framework takes at most 1023"},
        // The module and the daemon would see only the text before a NUL.
        {{"add", std::string("Name=nul\0evil.log", 17)},
         "Name: the value holds a NUL byte (after 3 bytes); the module would take only the text before it"},
        {{"set", "1", std::string("Location=/var/log\0", 18)}, "Location: the value holds a NUL byte (after 8 bytes)"},
        {{"add", std::string("FilterText=\0", 12)}, "FilterText: the value holds a NUL byte (after 0 bytes)"},
    };
    const auto before = stored(1);
    for (const Case &c : cases) {
        const slhost::Reply r = handler.handle(c.request);
        EXPECT_NE(r.exitCode, 0) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Zero calls over the whole table shows that none of these requests got as far as the module,
    // so its status, which would have been a success, played no part in the refusals.
    EXPECT_EQ(*calls, 0u);
    EXPECT_EQ(store.instances(), std::vector<int>{1});
    EXPECT_EQ(stored(1), before);
}

// A refusal's JSON names the parameter at fault, as the module's errors do.
TEST_F(Handler, RefusalsNameTheParameterInTheirJson) {
    // The valid Level comes first, so the error has to name the parameter that is at fault and not
    // simply the first one given. The length 8 covers "Name=a", the NUL and the b behind it.
    const slhost::Reply r = handler.handle({"add", "Level=err", std::string("Name=a\0b", 8)});
    ASSERT_EQ(r.exitCode, 1);
    ASSERT_TRUE(r.json.contains("errors")) << slhost::jsonText(r.json);
    EXPECT_EQ(r.json["command"], "add");
    EXPECT_EQ(r.json["errors"][0]["param"], "Name");
    EXPECT_EQ(r.json["errors"][0]["message"],
              "Name: the value holds a NUL byte (after 1 bytes); the module would take only the text before it");
    // An unknown name still gives an errors entry, but without the param key, because there is no
    // parameter of that name to point to. Readers of the JSON must test for the key before using
    // it.
    EXPECT_FALSE(handler.handle({"add", "Colour=red"}).json["errors"][0].contains("param"));
    EXPECT_EQ(*calls, 0u);
}

// The answers fit level times ten plus a number for the sinks: 7 with both gives 70 + 3 = 73, and
// 3 with sink 1 gives 30 + 1 = 31. The last request is refused, and the setting must stay at 31.
TEST_F(Handler, LogSettingIsWhatGetLogSettingAnswers) {
    EXPECT_EQ(handler.handle({"log", "7", "both"}).exitCode, 0);
    EXPECT_EQ(session.logSetting(), 73u);
    EXPECT_EQ(handler.handle({"log", "3", "1"}).exitCode, 0);
    EXPECT_EQ(session.logSetting(), 31u);
    EXPECT_NE(handler.handle({"log", "0", "none"}).exitCode, 0);
    EXPECT_EQ(session.logSetting(), 31u);
}

TEST_F(Handler, NotificationCarriesItsIdAndParametersInOrder) {
    slhost::NotifyParams params;
    params.add("Objname", "Device.DeviceInfo.VendorLogFile.2.");
    params.add("ConnInstance", "5");
    params.add("Action", "Add");
    const slhost::Outcome o = session.notify(params);
    // The text before the colon is the notification's id; then each parameter follows as
    // name=value with a semicolon after it, in the order of the add calls. A container that sorted
    // by name would put Action first and fail here.
    EXPECT_STREQ(notified, "99:Objname=Device.DeviceInfo.VendorLogFile.2.;ConnInstance=5;Action=Add;");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(*calls, 1u);
}

TEST_F(Handler, StartupAndStopReportTheModulesStatus) {
    daemonState = stockdaemon::kStarted;
    EXPECT_EQ(handler.handle({"init"}).out, "startup (status 0)\ndaemon: daemon started\n");
    // Stopping the daemon is not a request to end the service: shutdownAsked stays false through
    // init, stop and a failed init, and turns true only after shutdown.
    EXPECT_EQ(handler.handle({"stop"}).out, "stop: status 0\n");
    *status = -1;
    const slhost::Reply r = handler.handle({"init"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "startup failed: status -1\n");
    EXPECT_FALSE(handler.shutdownAsked());
    EXPECT_EQ(handler.handle({"shutdown"}).exitCode, 0);
    EXPECT_TRUE(handler.shutdownAsked());
}

// A startup that left the old file (the module could not write the new
// one) says so, and what the daemon runs; never "could not start".
TEST_F(Handler, StartupThatKeptTheOldFileSaysSo) {
    const std::string conf = dir + "/syslog-ng.conf";
    {
        // The inner scope closes the stream, which flushes the text to disk before init looks at
        // the file.
        std::ofstream old(conf);
        old << "# the previous rules\n";
    }
    // The module answers status 0 here, yet the exit code is 3: a good status does not count as a
    // full success when the old file is still in place. The words in brackets come from the
    // daemon's reload.
    slhost::Reply r = handler.handle({"init"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_EQ(r.err, "startup: the module did not rewrite " + conf +
                         " (its log says why); the daemon runs the previous rules (reload applied)\n");
    EXPECT_EQ(r.json["errors"][0]["file"], conf);
    EXPECT_TRUE(handler.handle({"status"}).out.find("last verdict: ") != std::string::npos);
    // The verdict outlives the request that produced it, so a later status still tells that the
    // previous rules are in force.
    EXPECT_NE(handler.handle({"status"}).out.find("the daemon runs the previous rules"), std::string::npos)
        << handler.handle({"status"}).out;
    // The module refused to start a second daemon: the running one has the previous rules.
    *status = SL_ERR_FILE_OPEN;
    // With no daemon state to quote, the words in brackets fall back on the module's own status,
    // -204. The exit code remains 3, because the old file is still there and a daemon is still
    // running on it.
    daemonState.clear();
    r = handler.handle({"init"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "startup: the module did not rewrite " + conf +
                         " (its log says why); the daemon runs the previous rules (module status -204)\n");
    EXPECT_EQ(r.json["verdict"]["state"], "previous-rules");
    EXPECT_EQ(r.json["verdict"]["words"], "the module did not rewrite " + conf +
                                              " (its log says why); the daemon runs the previous rules");
    EXPECT_NE(handler.handle({"status"}).out.find("the daemon runs the previous rules"), std::string::npos)
        << handler.handle({"status"}).out;
    // Now no daemon is left to run the previous rules, so the message has to change from saying
    // what the daemon runs to saying that none does, and how to start one.
    daemonRunning = false;
    *status = 5;  // and the launcher failed as well
    r = handler.handle({"init"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "startup: the module did not rewrite " + conf +
                         " (its log says why); no daemon runs: the module could not start syslog-ng (status 5) "
                         "(init starts one)\n");
}

// A change refused because the module could not write its file names the
// file and why, not a bare code.
TEST(Rejection, AFileErrorNamesTheFileAndWhy) {
    const std::string dir = slhosttest::scratchDir();
    // The entry names only the rule's object, with no parameter and no message, so the description
    // has to be built from the status and the path of the file.
    const slhost::Outcome o{SL_ERR_FILE_OPEN, SL_ERR_FILE_OPEN, {{"Device.DeviceInfo.VendorLogFile.2.", "", "", 0}}};
    EXPECT_EQ(slhost::describeRejection(o, 2, dir + "/syslog-ng.conf"),
              "rule change rejected (status -204): the module could not write " + dir +
                  "/syslog-ng.conf; the daemon keeps the previous rules");
    // The directory gone was never made. The text can therefore add which part of the path is at
    // fault and the system's reason, while the first path, whose directory exists, gets no such
    // addition.
    EXPECT_EQ(slhost::describeRejection(o, 2, dir + "/gone/syslog-ng.conf"),
              "rule change rejected (status -204): the module could not write " + dir + "/gone/syslog-ng.conf (" +
                  dir + "/gone: No such file or directory); the daemon keeps the previous rules");
}

// Three levels of detail: an entry with a parameter is described by its name, message and code; a
// known code without one gets a sentence that uses the rule number passed in; a code with neither
// is given as a bare number.
TEST(Rejection, NamesTheParameterOrTheGenericCode) {
    slhost::Outcome param{-224, 0, {{"Device.DeviceInfo.VendorLogFile.2.", "RemotePort",
                                     "Port specified is incorrect !!", -224}}};
    EXPECT_EQ(slhost::describeRejection(param),
              "rule change rejected (status -224): RemotePort: Port specified is incorrect !! (code -224)");
    slhost::Outcome generic{-252, -252, {{"Device.DeviceInfo.VendorLogFile.1.", "", "", 0}}};
    EXPECT_EQ(slhost::describeRejection(generic, 1),
              "rule change rejected (status -252): rule 1 is protected: it cannot be deleted (only MaximumSize and "
              "Location can be changed)");
    slhost::Outcome other{-212, -212, {}};
    EXPECT_EQ(slhost::describeRejection(other), "rule change rejected (status -212): error code -212");
}

}  // namespace

// Open pages are told of every request that may change the rules or the
// daemon, whoever sent it, and of nothing that only reads.
TEST_F(Handler, RequestsThatMayChangeMoveTheChangeCountAndReadsDoNot) {
    struct Case {
        slhost::Message request;
        bool moves;
    };
    // The order matters: add creates rule 2, which del then removes. Without it del would be
    // refused, and a refused request does not move the count.
    const Case cases[] = {
        {{"list"}, false},        {{"list", "--json"}, false}, {{"show"}, false},
        {{"status"}, false},      {{"log"}, false},            {{"add", "Name=x.log"}, true},
        {{"set", "1", "Level=err"}, true}, {{"del", "2"}, true}, {{"init"}, true},
        {{"stop"}, true},         {{"tail", "1"}, false},
    };
    for (const Case &c : cases) {
        // Read anew for each case, so the check is on the step made by one request, exactly 1 or
        // 0, and not on a running total.
        const uint64_t before = handler.changes().generation();
        handler.handle(c.request);
        EXPECT_EQ(handler.changes().generation(), before + (c.moves ? 1 : 0)) << c.request[0];
    }
    // A refusal changed nothing: the page that sent it keeps its form and its errors.
    *status = SL_ERR_UNSUPPORTED_VALUE;
    const uint64_t before = handler.changes().generation();
    EXPECT_EQ(handler.handle({"set", "1", "Level=err"}).exitCode, 1);
    EXPECT_EQ(handler.handle({"add", "Name=y.log"}).exitCode, 1);
    EXPECT_EQ(handler.changes().generation(), before);
    *status = 0;
    // A watcher hears each change once.
    int heard = 0;
    // Of the three requests that follow, only the first is heard: list changes nothing, and the
    // last set comes after unwatch. The id must be kept to end the watch, as the callback refers
    // to a local variable of this test.
    const uint64_t id = handler.changes().watch([&heard] { ++heard; });
    handler.handle({"set", "1", "Level=warn"});
    handler.handle({"list"});
    handler.changes().unwatch(id);
    handler.handle({"set", "1", "Level=info"});
    EXPECT_EQ(heard, 1);
}

TEST_F(Handler, TailGivesAFileRulesLastLinesAndSaysWhereOtherRulesSendTheirs) {
    const std::string log = dir + "/log";
    ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
    std::string text;
    // The seconds run from 11 to 35, so each of the 25 lines has a valid and different time. There
    // is no year in them.
    for (int i = 1; i <= 25; ++i) text += "Jan  4 10:00:" + std::to_string(10 + i) + " app:err - line " + std::to_string(i) + "\n";
    std::ofstream(log + "/a.log") << text;
    struct stat st{};
    ASSERT_EQ(stat((log + "/a.log").c_str(), &st), 0);
    handler.facts().history.dirs = {log};
    // The file is identified by device and inode, not by path, so stat has to run after the file
    // is written. The function captures st by reference and must not be called once this test has
    // returned.
    handler.facts().history.daemonFiles = [&st] { return std::vector<slhost::FileNode>{{st.st_dev, st.st_ino}}; };
    // The four additions become rules 2 to 5 in this order, and the table below refers to them by
    // those numbers.
    ASSERT_EQ(handler.handle({"add", "Name=a.log", "Location=" + log + "/"}).exitCode, 0);
    ASSERT_EQ(handler.handle({"add", "Destination=console"}).exitCode, 0);
    ASSERT_EQ(handler.handle({"add", "Destination=remote", "RemoteHost=10.0.0.1", "RemotePort=514"}).exitCode, 0);
    ASSERT_EQ(handler.handle({"add", "Destination=telnet"}).exitCode, 0);
    const auto lastLines = [&text](long n) {
        size_t at = text.size() - 1;
        for (long i = 0; i < n; ++i) at = text.rfind('\n', at - 1);
        return text.substr(at + 1);
    };
    // 5000 is the largest count allowed and more than the file holds, so it returns all 25 lines;
    // 0 and 5001 lie just outside the range.
    const struct {
        slhost::Message request;
        int exit;
        std::string said;  // the lines, or the refusal
    } cases[] = {
        {{"tail", "2"}, 0, lastLines(slhost::kTailLines)},
        {{"tail", "2", "3"}, 0, lastLines(3)},
        {{"tail", "2", "3", "--json"}, 0, lastLines(3)},
        {{"tail", "2", "5000"}, 0, text},
        {{"tail", "2", "0"}, 1, "tail: \"0\" is not a number of lines from 1 to 5000\n"},
        {{"tail", "2", "5001"}, 1, "tail: \"5001\" is not a number of lines from 1 to 5000\n"},
        {{"tail", "3"}, 1, "rule 3 writes to the console: its lines are not kept on this machine\n"},
        {{"tail", "4"}, 1, "rule 4 sends to 10.0.0.1:514: its lines are not kept on this machine\n"},
        {{"tail", "5"}, 1, "rule 5 writes to the telnet terminal: its lines are not kept on this machine\n"},
        // Rule 1's file is outside the directories given here.
        {{"tail", "1"}, 1, std::string(slhost::kHistoryRefusal) + "\n"},
        {{"tail", "9"}, 1, "no rule 9\n"},
        {{"tail"}, 1, "tail needs a rule number\n"},
    };
    for (const auto &c : cases) {
        const slhost::Reply r = handler.handle(c.request);
        EXPECT_EQ(r.exitCode, c.exit) << c.request.size();
        EXPECT_EQ(c.exit == 0 ? r.out : r.err, c.said) << c.request.size();
        if (c.exit != 0) continue;
        // The JSON holds the same lines, each with its date.
        std::string lines;
        for (const slhost::Json &l : r.json["lines"]) {
            lines += l["text"].get<std::string>() + "\n";
            // The log line gives month, day and time but no year, so its full date has to be
            // worked out and is marked as inferred.
            EXPECT_TRUE(l["inferred"].get<bool>());
            EXPECT_TRUE(l["t"].is_number());
        }
        EXPECT_EQ(lines, c.said);
        // Location was given with a slash at its end, and the path must still have just one slash
        // before the name.
        EXPECT_EQ(r.json["file"], log + "/a.log");
    }
}
