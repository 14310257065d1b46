// Hostile texts in every parameter, through rule changes and through the
// database at startup. Each value is either refused with a code and message and
// leaves the file byte for byte as it was, or written so that the stock daemon
// accepts the file and the file declares exactly the rule's objects: no extra
// source, destination, filter or log statement, and no program() anywhere.
#include <arpa/inet.h>

#include <map>

#include "conf_statements.h"
#include "daemon_check.h"
#include "daemon_env.h"
#include "files.h"
#include "sl_rule_params.h"

namespace sldaemon {
namespace {

using sltest::FakeFramework;
using sltest::StoredParam;

constexpr char kConf[] = "/opt/brevok/etc/syslog-ng.conf";
// Some fragments in corpus() spell this number, such as "#>>7>>", "f_7" and "#<<7<<", so that they
// collide with the tested rule's own markers and names. Change the number and those fragments
// together.
constexpr int kInstance = 7;

// Each fragment is used bare and between two letters, so it is tried both as the whole value and
// in the middle of one.
std::vector<std::string> corpus() {
    const std::vector<std::string> fragments{
        "\"", "\\", "\\\\", "'", "`", "`HOME`", "a\"b", "\n", "\r\n", "\t", "\x01", "\x1b[2J", "\x7f",
        "{", "}", ";", "};", "{ }", "(", ")", "#", "#>>5>>", "#<<5<<", "\n#>>7>>\n", "#<<7<<\n", "$(shell id)",
        "${HOST}", "$HOST", "$", "..", ".", "a..b", "a.", "/../", "../etc", "\xc3\xa9", "\xff\xfe", "\x80",
        "' ); }; filter f_x { match('a", "\"); }; destination evil { program(\"touch /tmp/pwned\"); }; log { source(src); destination(evil); }; #",
        "x\" template(\"$MSG\") ); }; destination d_e { program(\"id\"); }; #", "1.2.3.4", "1.2.3.4 junk",
        "1.2.3.4\" port(1)); }; destination evil { program(\"id\"); }; #", "999.1.1.1", "0x7f.1", "127.0.0.1",
        "255.255.255.255", " ", "a b", "@version: 3.38", "\n@include \"/etc/passwd\"\n", "program(\"id\")",
        "log { source(src); };", "destination d_9 { udp(\"1.2.3.4\"); };", "source s { internal(); };",
        "filter f_7 { level(debug); };", "\\'", "\\\"", "a\\", "[", "]", "^$", ".*", "a|b", "\\x27",
        "%s%n", "*", "?", "<", ">", "\\<", "\\>", "@", ",", ":", "=", "+", "~", "/", "messages",
        "/var/log", "link down", "-1", "0", "514", "both", "file",
    };
    std::vector<std::string> values;
    for (const std::string &f : fragments) {
        values.push_back(f);
        values.push_back("a" + f + "b");
    }
    // Every byte but NUL between letters.
    for (int c = 1; c < 256; ++c) values.push_back(std::string("x") + static_cast<char>(c) + "y");
    // Up to the longest value a request carries.
    for (const char *fill : {"A", "\"", "'", "\\", "`", "}", "\xc3\xa9"}) {
        // The length is tested before appending, so a multi-byte fill is never cut in half: the
        // two-byte one stops at 1022 bytes, the single-byte ones at 1023.
        std::string v;
        while (v.size() + strlen(fill) <= 1023) v += fill;
        values.push_back(v);
    }
    // 1040 bytes in all; a cut at 1023 would fall right after "destination e { ".
    values.push_back(std::string(1000, 'x') + "\"); }; destination e { program(\"id\"); };");
    // 1023 bytes with the quote as the very last one, where an escape has to grow the text at its
    // end.
    values.push_back(std::string(1022, 'a') + "\"");
#ifdef SL_SANITIZE
    // Under the sanitizers every daemon check costs several times as much:
    // every fifth value there; the host build runs them all.
    std::vector<std::string> fifth;
    // The fragments come in pairs, bare then wrapped, so the odd step takes both forms in turn:
    // index 0 is bare, 5 wrapped, 10 bare.
    for (size_t i = 0; i < values.size(); i += 5) fifth.push_back(values[i]);
    return fifth;
#else
    return values;
#endif
}

// The parameters of a valid rule around the one under test; the value under
// test comes last, so it is the one that decides.
std::vector<StoredParam> ruleFor(uint16_t id, const std::string &value) {
    std::map<uint16_t, std::vector<StoredParam>> around{
        {5, {{8, "user"}, {9, "file"}, {12, "info"}, {14, "/var/log"}}},
        {14, {{8, "user"}, {9, "file"}, {12, "info"}, {5, "x.log"}}},
        {6, {{8, "user"}, {9, "file"}, {12, "info"}, {5, "x.log"}, {14, "/var/log"}}},
        {10, {{8, "both"}, {9, "remote"}, {12, "info"}, {11, "514"}}},
        {11, {{8, "both"}, {9, "remote"}, {12, "info"}, {10, "127.0.0.1"}}},
        {13, {{8, "both"}, {9, "console"}, {12, "info"}}},
        {8, {{9, "console"}, {12, "info"}, {13, "x"}}},
        {9, {{8, "user"}, {12, "info"}}},
        {12, {{8, "user"}, {9, "telnet"}}},
    };
    // at() throws for an id without an entry above, so a parameter added to the suite needs one
    // there.
    std::vector<StoredParam> params = around.at(id);
    params.push_back({id, value});
    return params;
}

using Shape = std::map<std::pair<std::string, std::string>, int>;

// The objects that a rule with these values declares.
Shape objectsOf(const std::vector<StoredParam> &params, int n) {
    // A later entry with the same id overwrites an earlier one, and an id that is absent reads as
    // an empty text below.
    std::map<uint16_t, std::string> v;
    for (const StoredParam &p : params) v[p.id] = p.value;
    Shape shape;
    const std::string dest = v[9];
    // Only file and remote rules declare a destination of their own. Rule 7 with the file name
    // "messages" gives d_7_messages, a remote one plain d_7.
    if (dest == "file") shape[{"destination", "d_" + std::to_string(n) + "_" + v[5]}] = 1;
    if (dest == "remote") shape[{"destination", "d_" + std::to_string(n)}] = 1;
    if (!v[13].empty()) shape[{"filter", "f_" + std::to_string(n)}] = 1;
    // Log statements have no name, so they share one key and are told apart by count alone: two
    // for source "both", else one.
    shape[{"log", ""}] = v[8] == "both" ? 2 : 1;
    return shape;
}

// Subtracts counts and drops those that reach zero: 3 log statements before and 4 after leave 1. A
// statement that vanished from the base stays as -1, because operator[] starts it at zero, and so
// also breaks the comparison.
Shape minus(Shape after, const Shape &before) {
    for (const auto &entry : before) {
        if ((after[entry.first] -= entry.second) == 0) after.erase(entry.first);
    }
    return after;
}

// The bytes are read as unsigned; as signed chars, those of "\xc3\xa9" would be negative and count
// as below 0x20.
bool hasControl(const std::string &v) {
    for (unsigned char c : v) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

bool plainFileName(const std::string &v) {
    // The test for empty comes first because back() must not be called on an empty string.
    if (v.empty() || v == "." || v == ".." || v.back() == '.' || v.find("..") != std::string::npos) return false;
    for (unsigned char c : v) {
        // isalnum depends on the locale, so bytes from 0x80 up are ruled out separately.
        if (!isalnum(c) || c >= 0x80) {
            if (c != '.' && c != '_' && c != '-') return false;
        }
    }
    return true;
}

bool wholeIpv4(const std::string &v) {
    in_addr addr{};
    return inet_aton(v.c_str(), &addr) != 0 && v.find_first_not_of("0123456789abcdefABCDEFxX.") == std::string::npos;
}

const sl::RuleParam &paramTable(uint16_t id) {
    for (const sl::RuleParam &p : sl::kRuleParams) {
        if (p.id == id) return p;
    }
    throw std::out_of_range("no parameter " + std::to_string(id));
}

// The refusal that a value must meet, if the value is one that must be refused.
struct Refusal {
    int32_t code;
    std::string message;
};
// False means only that no refusal is demanded: the module may then refuse the value or write it.
// *r is set only when the result is true. The messages come from the module's own table, so they
// follow a change there.
bool mustRefuse(uint16_t id, const std::string &v, Refusal *r) {
    const sl::RuleParam &p = paramTable(id);
    // Empty is handled first because it has its own code and message; plainFileName("") is false
    // too and would lead to the unsafe message.
    if ((id == 5 || id == 14) && v.empty()) {
        *r = {p.rejectedCode, p.rejected};
        return true;
    }
    if ((id == 5 && !plainFileName(v)) ||
        (id == 14 && (v.find_first_of("\"\\`$") != std::string::npos || hasControl(v)))) {
        *r = {SL_ERR_INVALID_VALUE, p.unsafe};
        return true;
    }
    if (id == 10 && !wholeIpv4(v)) {
        *r = {p.rejectedCode, p.rejected};
        return true;
    }
    return false;
}

// Keeps the trace readable: at most 80 bytes, with the unprintable ones in hex, so that byte 0xc3
// shows as \xc3.
std::string printable(const std::string &v) {
    std::string out;
    for (unsigned char c : v.substr(0, 80)) {
        if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
        else out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    }
    return out + (v.size() > 80 ? "..." : "");
}

// The test parameter is the id of the rule parameter that receives the hostile values.
class Hostile : public ::testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        // The module's start and reload then run a program that does nothing, so the files written
        // here are only checked by the stock daemon in acceptedShape.
        useInertDaemon();
    }
    // The daemon's view of the file: accepted, and its statements.
    ::testing::AssertionResult acceptedShape(ConfShape *shape) {
        const sltest::DaemonVerdict verdict = sltest::preprocessWithDaemon(kConf, workDir());
        if (!verdict.accepted) return ::testing::AssertionFailure() << verdict.output;
        *shape = shapeOf(verdict.preprocessed);
        // Statements counted in a text whose brackets don't pair up would prove nothing, so this
        // is a failure of its own.
        if (!shape->balanced) return ::testing::AssertionFailure() << "unbalanced:\n" << verdict.preprocessed;
        return ::testing::AssertionSuccess();
    }
    Module module;
};

TEST_P(Hostile, RuleChangeRefusesOrWritesExactlyTheRule) {
    const uint16_t id = GetParam();
    module.db.addInstance(FakeFramework::instancePath(1), {{8, "user"}, {9, "console"}, {12, "info"}});
    ASSERT_EQ(module.startup(), 0);
    const std::string base = contents(kConf);
    ConfShape baseShape;
    ASSERT_TRUE(acceptedShape(&baseShape));
    const std::string path = FakeFramework::instancePath(kInstance);
    for (const uint32_t op : {OBJ_OP_ADD, OBJ_OP_MODIFY}) {
        for (const std::string &value : corpus()) {
            SCOPED_TRACE((op == OBJ_OP_ADD ? "add, value " : "modify, value ") + printable(value));
            // Undoes what the previous value wrote, so each change starts from rule 1 alone and
            // the subtraction below shows this value's objects only.
            sltest::writeFile(kConf, base);
            const std::vector<StoredParam> params = ruleFor(id, value);
            sltest::ObjList list;
            if (op == OBJ_OP_ADD) {
                list.add(path, op, params);
            } else {
                // For a modify, the database holds every parameter but the last and the request
                // carries just that one. The module has to join the two to get the rule, and
                // ruleFor's order makes the last one the value under test.
                std::vector<StoredParam> stored(params.begin(), params.end() - 1);
                module.db.setValues(path, {stored});
                list.add(path, op, {params.back()});
            }
            const int32_t status = module.change(list);
            Refusal refusal;
            if (mustRefuse(id, value, &refusal)) {
                EXPECT_EQ(status, refusal.code);
                bool named = false;
                // The module reports the refusal inside the request's own list, so the message is
                // looked for among all its parameters after the call.
                for (const auto &object : sltest::namedContents(list.head())) {
                    for (const auto &param : object.second) named |= std::get<1>(param) == refusal.message;
                }
                EXPECT_TRUE(named) << "no error entry with \"" << refusal.message << "\"";
            }
            // Holds for every refusal, also one that mustRefuse did not demand.
            if (status != 0) {
                EXPECT_EQ(contents(kConf), base) << "a refused change wrote";
                continue;
            }
            ConfShape shape;
            // A file that the daemon rejects ends the test for this parameter; the EXPECT checks
            // let the remaining values run.
            ASSERT_TRUE(acceptedShape(&shape)) << contents(kConf);
            EXPECT_FALSE(shape.hasProgram) << contents(kConf);
            // With source "both" and filter text "x", for example, exactly one filter f_7 and two
            // log statements may be new.
            EXPECT_EQ(minus(shape.statements, baseShape.statements), objectsOf(params, kInstance))
                << contents(kConf);
        }
    }
}

TEST_P(Hostile, StoredValueAtStartupWritesTheRuleExactlyOrNotAtAll) {
    const uint16_t id = GetParam();
    const std::vector<StoredParam> rule1{{8, "user"}, {9, "console"}, {12, "info"}};
    ConfShape baseShape;
    {
        // Records the statements of a file with rule 1 alone, as the base that every later startup
        // is compared with.
        Module first;
        first.db.addInstance(FakeFramework::instancePath(1), rule1);
        ASSERT_EQ(first.startup(), 0);
        ASSERT_TRUE(acceptedShape(&baseShape));
    }
    for (const std::string &value : corpus()) {
        SCOPED_TRACE("stored value " + printable(value));
        Module fresh;
        fresh.db.addInstance(FakeFramework::instancePath(1), rule1);
        const std::vector<StoredParam> params = ruleFor(id, value);
        fresh.db.addInstance(FakeFramework::instancePath(kInstance), params);
        // Startup must succeed whatever is stored: a value that can't be written may cost its own
        // rule, but not rule 1 or the start.
        ASSERT_EQ(fresh.startup(), 0);
        ConfShape shape;
        ASSERT_TRUE(acceptedShape(&shape)) << contents(kConf);
        EXPECT_FALSE(shape.hasProgram) << contents(kConf);
        // The base section and rule 1, then rule 7's objects or none of them.
        const Shape added = minus(shape.statements, baseShape.statements);
        // Part of a rule, such as its filter without its log statement, is not empty and fails the
        // comparison.
        if (!added.empty()) {
            EXPECT_EQ(added, objectsOf(params, kInstance)) << contents(kConf);
        }
    }
}

// Each id needs an entry in ruleFor's map and a row in sl::kRuleParams; both lookups throw without
// one.
INSTANTIATE_TEST_SUITE_P(Parameters, Hostile, ::testing::Values(5, 6, 8, 9, 10, 11, 12, 13, 14),
                         [](const ::testing::TestParamInfo<uint16_t> &tp) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ, hence "Id5", "Id6" and so on.
                             return "Id" + std::to_string(tp.param);
                         });

}  // namespace
}  // namespace sldaemon
