// The daemon's own rules for file paths and address texts, held on the daemon
// itself, with the module's verdict on the same values beside them: the
// module refuses a path exactly when the daemon would never open it, and a
// path or address whose state name the daemon would cut.
#include <cstdio>
#include <algorithm>

#include "daemon_env.h"
#include "own_daemon.h"
#include "files.h"
#include "sl_conf_values.h"
#include "sl_rule_params.h"
#include "stock_daemon.h"

namespace sldaemon {
namespace {

using sltest::FakeFramework;
using sltest::StoredParam;

constexpr char kSpurious[] = "Spurious path, logfile not created; path='";
constexpr char kPersistConflict[] = "conflicting persist-names";

// One file destination per path, fed by source s (declared by the caller).
std::string fileDestinations(const std::vector<std::string> &paths) {
    std::string conf;
    for (size_t i = 0; i < paths.size(); ++i) {
        conf += "destination d_" + std::to_string(i) + " { file(\"" + paths[i] + "\"); };\n";
        conf += "log { source(s); destination(d_" + std::to_string(i) + "); };\n";
    }
    return conf;
}
constexpr char kInternalOnly[] = "@version: 3.0\nsource s { internal(); };\n";

// A path of exactly length bytes below dir, in parts short enough to open.
std::string pathOf(const std::string &dir, size_t length) {
    std::string path = dir;
    while (path.size() < length) {
        path += "/";
        path += std::string(std::min<size_t>(200, length - path.size()), 'p');
    }
    return path.substr(0, length);
}

class DaemonPaths : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        useInertDaemon();
    }
    // The module's answer to a rule that writes to location/name; a refusal
    // must come with message.
    int32_t moduleAdds(int n, const std::string &location, const std::string &name,
                       const char *message = nullptr) {
        sltest::ObjList list;
        list.add(FakeFramework::instancePath(n), OBJ_OP_ADD,
                 {{8, "user"}, {9, "file"}, {12, "info"}, {14, location}, {5, name}});
        const int32_t status = module.change(list);
        if (status != SL_OK && message != nullptr) {
            bool named = false;
            for (const auto &object : sltest::namedContents(list.head())) {
                for (const auto &param : object.second) named |= std::get<1>(param) == message;
            }
            EXPECT_TRUE(named) << "no error entry with \"" << message << "\"";
        }
        return status;
    }
    Module module;
};

// The daemon refuses to open a path whose text holds "../" or "/..", and
// opens every other one; the module refuses the same rules, and no other.
TEST_F(DaemonPaths, TheModuleRefusesExactlyThePathsTheDaemonCallsSpurious) {
    const std::string base = workDir() + "/logs";
    struct Case {
        const char *location;  // below base
        const char *name;
    };
    const Case cases[] = {
        {"/..old", "a.log"}, {"/sub/..", "c.log"}, {"/x..", "a.log"},  {"/...", "f.log"},
        {"/sub/..z", "g.log"}, {"/.", "b.log"},    {"/x..y", "e.log"}, {"/sub/.", "h.log"},
        {"/x.", ".i"},         {"//sub/", "j.log"}, {"/sub", "k..l"},   {"/sub", "y.."},
    };
    for (const char *dir : {"/sub", "/x..y", "/x..", "/..old", "/...", "/x."}) sltest::makeDirs(base + dir);
    std::vector<std::string> paths;
    for (const Case &c : cases) paths.push_back(base + c.location + "/" + c.name);
    // Each destination opens its file for the daemon's first message; the
    // daemon's own messages go to one file of their own (fed to the others,
    // each refusal would be one more message to refuse).
    // In the sandbox's own /tmp: a socket's path has room for 107 bytes only.
    const std::string socket = "/tmp/paths-in.sock";
    const std::string said = base + "/sub/said.log";
    OwnDaemon daemon("@version: 3.0\nsource s { unix-stream(\"" + socket + "\"); };\n" + fileDestinations(paths) +
                     "source own { internal(); };\ndestination all { file(\"" + said + "\"); };\n"
                     "log { source(own); destination(all); };\n");
    ASSERT_TRUE(waitFor([&] { return sltest::fileExists(socket); })) << daemon.output();
    ASSERT_EQ(runProgram({"logger", "-u", socket, "-p", "user.err", "-t", "t", "hello"}), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(contents(said), kSpurious) >= 5; })) << daemon.output() << contents(said);
    ASSERT_TRUE(waitFor([&] { return sltest::fileExists(paths[5]); })) << contents(said);
    int n = 10;
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const bool spurious = contents(said).find(kSpurious + paths[i] + "'") != std::string::npos;
        EXPECT_NE(spurious, sltest::fileExists(paths[i])) << contents(said);
        // The daemon's rule, as docs/daemon.md writes it down.
        EXPECT_EQ(spurious, paths[i].find("../") != std::string::npos || paths[i].find("/..") != std::string::npos);
        // A name of the module's own rules never has two dots in a row.
        if (std::string(cases[i].name).find("..") != std::string::npos) continue;
        EXPECT_EQ(moduleAdds(n++, base + cases[i].location, cases[i].name, sl::kLocationSpuriousMessage),
                  spurious ? SL_ERR_INVALID_VALUE : SL_OK);
    }
}

// The daemon names a file destination's state by its path, and a UDP one's by
// its address and port, and keeps only so many bytes of the name: two paths
// that differ only after 1004 bytes, or two "ADDRESS:PORT" texts that differ
// only after 121, are one to it and it refuses the file. The module's longest
// path and address are always told apart; one byte more, and they are not.
TEST_F(DaemonPaths, TheDaemonCutsStateNamesJustBeyondTheModulesLongestValues) {
    const std::string dir = workDir() + "/long";
    const std::string longest = pathOf(dir, sl::kPathMax);
    const std::string tooLong = pathOf(dir, sl::kPathMax + 1);
    std::string said;
    EXPECT_TRUE(daemonRunsOn(kInternalOnly + fileDestinations({longest, longest + "x"}), &said)) << said;
    EXPECT_EQ(said.find(kPersistConflict), std::string::npos) << said;
    EXPECT_FALSE(daemonRunsOn(kInternalOnly + fileDestinations({tooLong, tooLong + "x"}), &said)) << said;
    EXPECT_NE(said.find(kPersistConflict), std::string::npos) << said;

    const auto udp = [](const std::string &a, int pa, const std::string &b, int pb) {
        return "@version: 3.0\nsource s { internal(); };\n"
               "destination d_a { udp(\"" + a + "\" port(" + std::to_string(pa) + ")); };\n"
               "destination d_b { udp(\"" + b + "\" port(" + std::to_string(pb) + ")); };\n"
               "log { source(s); destination(d_a); };\nlog { source(s); destination(d_b); };\n";
    };
    // Hexadecimal zeros: a decimal part padded with zeros is refused as octal.
    const std::string address = "0x" + std::string(sl::kAddressTextMax - 9, '0') + "1.2.3.4";
    EXPECT_TRUE(daemonRunsOn(udp(address, 65535, address, 65534), &said)) << said;
    EXPECT_EQ(said.find(kPersistConflict), std::string::npos) << said;
    // 116 bytes, a colon and a port of 5 digits: one byte beyond what it keeps.
    const std::string cut = std::string(116 - 7, '0') + "1.2.3.4";
    EXPECT_FALSE(daemonRunsOn(udp(cut, 65535, cut, 65534), &said)) << said;
    EXPECT_NE(said.find(kPersistConflict), std::string::npos) << said;
    const std::string kept = std::string(115 - 7, '0') + "1.2.3.4";
    EXPECT_TRUE(daemonRunsOn(udp(kept, 65535, kept, 65534), &said)) << said;

    // The module takes the longest of each and refuses one byte more.
    const std::string location = longest.substr(0, longest.rfind('/'));
    const std::string name = longest.substr(longest.rfind('/') + 1);
    EXPECT_EQ(moduleAdds(20, location, name), SL_OK);
    EXPECT_EQ(moduleAdds(21, location, name + "x", sl::kPathTooLongMessage), SL_ERR_INVALID_VALUE);
    for (const auto &[text, status] : {std::pair<std::string, int32_t>{address, SL_OK},
                                       {"0x0" + address.substr(2), SL_ERR_INVALID_IP}}) {
        sltest::ObjList list;
        list.add(FakeFramework::instancePath(22), OBJ_OP_ADD,
                 {{8, "user"}, {9, "remote"}, {12, "info"}, {10, text}, {11, "514"}});
        EXPECT_EQ(module.change(list), status) << text;
    }
}

}  // namespace
}  // namespace sldaemon
