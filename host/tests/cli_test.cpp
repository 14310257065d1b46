// The command line as a user meets it: one line for a slip, with what was
// meant; the words and bounds of every parameter; what the module reads
// from a number's text. Without a service where none is needed, else in the
// sandbox with Debian's syslog-ng.
#include "sandboxed_service.h"

namespace {

using namespace slhosttest;

// slhost with a state directory of the test's own, where no service runs.
class Offline : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratchDir();
        state = dir + "/s";
    }
    ClientRun slhost(std::vector<std::string> args) {
        args.insert(args.begin(), {SLHOST_TEST_BINARY, "--state-dir", state});
        Program p(args, dir + "/out", dir + "/err");
        const int code = p.wait();
        return {code, slurp(dir + "/out"), slurp(dir + "/err")};
    }
    std::string dir;
    std::string state;
};

TEST_F(Offline, SlipsGetOneLineThatSaysWhatWasMeant) {
    struct Case {
        std::vector<std::string> args;
        const char *err;
    };
    const Case cases[] = {
        {{"lst"}, "slhost: unknown command 'lst'; did you mean 'list'?\n"},
        {{"stauts", "--json"}, "slhost: unknown command 'stauts'; did you mean 'status'?\n"},
        {{"ad", "Name=x"}, "slhost: unknown command 'ad'; did you mean 'add'?\n"},
        {{"frobnicate"},
         "slhost: unknown command 'frobnicate'; the commands are serve, init, stop, add, set, del, list, show, status, "
         "drift, daemon-log, tail, live, send, log, shutdown (slhost --help says more)\n"},
        {{"add"},
         "slhost: add needs at least one NAME=VALUE, e.g. slhost add Name=app.log (slhost add --help lists the "
         "parameters)\n"},
        {{"set", "2"},
         "slhost: set needs at least one NAME=VALUE, e.g. slhost set 2 Level=err (slhost set --help lists the "
         "parameters)\n"},
        {{"add", "--Name=x"}, "slhost: \"--Name=x\" is no option: parameters are given as NAME=VALUE, here Name=x\n"},
        {{"set", "2", "Level=err", "-FilterText=a b"},
         "slhost: \"-FilterText=a b\" is no option: parameters are given as NAME=VALUE, here FilterText=a b\n"},
        {{"add", "-x"}, "slhost: \"-x\" is no option of add; parameters are given as NAME=VALUE\n"},
    };
    for (const Case &c : cases) {
        const ClientRun r = slhost(c.args);
        EXPECT_EQ(r.code, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

// Every parameter with its accepted words and its bounds.
TEST_F(Offline, HelpGivesWordsAndBounds) {
    const ClientRun r = slhost({"add", "--help"});
    EXPECT_EQ(r.code, 0);
    for (const char *line : {
             "  Name         a file name: letters, digits, . _ -; no .. and no final dot; at most 255 bytes",
             "  MaximumSize  a size limit in KiB, 1 to 2097151 (default: 1024)",
             "  Source       kernel user both (default: both)",
             "  Destination  file console telnet remote (default: file)",
             "  RemotePort   a UDP port number, 1 to 65535 (default: 514)",
             "  Level        debug info notice warn err crit alert emerg (that level and every more severe one)",
             "every value at most 1023 bytes",
         }) {
        EXPECT_TRUE(holds(r.out, line)) << line << "\n" << r.out;
    }
    const ClientRun top = slhost({"--help"});
    EXPECT_TRUE(holds(top.out, "4 the daemon applied the change but reports the changed rule's destination failing"))
        << top.out;
    const ClientRun send = slhost({"send", "--help"});
    EXPECT_TRUE(holds(send.out, "LEVEL a rule's word (debug info notice warn err crit alert emerg)")) << send.out;
}

// send takes the rules' level words as well as syslog's; a word it does not
// know is refused with the words it knows.
TEST_F(Offline, SendTakesTheRulesWords) {
    for (const char *priority : {"user.warn", "warn", "user.warning", "kern.emerg", "local3.err"}) {
        const ClientRun r = slhost({"send", "-p", priority, "text"});
        EXPECT_EQ(r.code, 2) << priority << ": " << r.err;  // accepted; no sandbox listens here
        EXPECT_TRUE(holds(r.err, "no daemon listens")) << priority << ": " << r.err;
    }
    const ClientRun r = slhost({"send", "-p", "user.warnig", "text"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.err, "priority \"user.warnig\" is not FACILITY.LEVEL (e.g. user.err); LEVEL: debug info notice "
                             "warn err crit alert emerg (or warning, error, panic); FACILITY: auth authpriv cron"))
        << r.err;
}

// list before the first serve: no rules, said plainly, and JSON that reads.
TEST_F(Offline, ListBeforeAnyDatabase) {
    ClientRun r = slhost({"list"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "slhost: no database yet at " + state + "/datamodel.db, so no rules; 'slhost serve' makes it, "
                     "with rule 1\n");
    r = slhost({"list", "--json"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "[]\n");
}

class ServedCommandLine : public Sandboxed {
protected:
    void SetUp() override {
        Sandboxed::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
        ASSERT_EQ(slhost({"init"}).code, 0);
    }
};

// A port stored as "5515abc" is shown with what the module reads from it;
// a word the module refuses comes back with the accepted words.
TEST_F(ServedCommandLine, NumbersAsTheModuleReadsThemAndRefusedWords) {
    ClientRun r = slhost({"add", "Destination=remote", "RemotePort=5515abc"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(holds(slurp(conf()), "port(5515)")) << slurp(conf());
    const std::string list = slhost({"list"}).out;
    EXPECT_TRUE(holds(list, "RemotePort=5515abc (read as 5515)")) << list;
    EXPECT_FALSE(holds(list, "Name=messages MaximumSize=0 (read as")) << list;
    const std::string json = slhost({"list", "--json"}).out;
    EXPECT_TRUE(holds(json, "\"RemotePort\":\"5515abc\",\"Level\":\"info\",\"FilterText\":\"\",\"Location\":"
                            "\"/var/log\",\"read_as\":{\"RemotePort\":5515}"))
        << json;
    // Offline, the same.
    ASSERT_EQ(slhost({"shutdown"}).code, 0);
    ASSERT_EQ(service->wait(), 0);
    EXPECT_TRUE(holds(slhost({"list"}).out, "RemotePort=5515abc (read as 5515)"));
    ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");

    struct Case {
        const char *assignment;
        const char *accepted;
    };
    const Case cases[] = {
        {"Level=warning", "Level: Specified log level is not supported !! (code -235); accepted: debug info notice warn err "
                          "crit alert emerg"},
        {"Source=users", "; accepted: kernel user both"},
        {"Destination=udp", "; accepted: file console telnet remote"},
    };
    for (const Case &c : cases) {
        r = slhost({"add", c.assignment});
        EXPECT_EQ(r.code, 1) << c.assignment;
        EXPECT_TRUE(holds(r.err, c.accepted)) << c.assignment << ": " << r.err;
    }
}

// The status gives each live view a line of its own, and says whose pids
// the daemon's are.
TEST_F(ServedCommandLine, StatusLinesForViewsAndSandboxPids) {
    ASSERT_EQ(slhost({"add", "Name=view.log"}).code, 0);
    Program one({SLHOST_TEST_BINARY, "--state-dir", state, "live", "2"}, dir + "/one.out", dir + "/one.err");
    ASSERT_TRUE(waitFor([&] { return holds(slurp(dir + "/one.err"), "on connection 1"); })) << slurp(dir + "/one.err");
    Program two({SLHOST_TEST_BINARY, "--state-dir", state, "live", "1"}, dir + "/two.out", dir + "/two.err");
    ASSERT_TRUE(waitFor([&] { return holds(slurp(dir + "/two.err"), "on connection 2"); })) << slurp(dir + "/two.err");
    const std::string out = slhost({"status"}).out;
    EXPECT_TRUE(holds(out, "live views:\n  rule 2 connection 1 (/tmp/2_1.sock)\n  rule 1 connection 2 (/tmp/1_2.sock)\n"))
        << out;
    EXPECT_TRUE(holds(out, " in the sandbox)\n")) << out;
    EXPECT_TRUE(holds(slhost({"status", "--json"}).out, "\"pid_namespace\":\"sandbox\""));
}

}  // namespace
