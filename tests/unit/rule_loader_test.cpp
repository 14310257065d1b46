// Loading a rule from the database, instance numbers, and how value texts
// become numbers. Expected values are worked out by hand from the 32-bit rules,
// so they hold on 32- and 64-bit hosts of either byte order.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "module_fixture.h"
#include "sl_numbers.h"

namespace sltest {
namespace {

// The trailing dot matters: a test appends the instance directly, so P + "3." has Device,
// DeviceInfo, VendorLogFile and 3 as components 0 to 3. That is why the tests below ask for index
// 3.
const std::string P = "Device.DeviceInfo.VendorLogFile.";

using Logged = std::vector<std::pair<int, std::string>>;

// Reduces the captured records to pairs that compare with ==, so one EXPECT_EQ checks the number
// of messages, their order, their priority and their exact text together.
Logged loggedOf(const LogCapture &log) {
    Logged out;
    for (const SyslogRecord &r : log.syslog()) out.emplace_back(r.priority, r.text);
    return out;
}

// Taking the array by reference lets the compiler deduce N, so each field is bounded by its own
// size and a plain pointer does not compile.
template <size_t N>
void setText(char (&field)[N], const std::string &text) {
    // snprintf writes at most N - 1 characters and ends them with a NUL; a longer text would be
    // cut without notice. The "%s" keeps percent signs in the text from acting as a format.
    snprintf(field, N, "%s", text.c_str());
}

// A stored rule whose every field differs from a zeroed record.
SlLogRule storedRule() {
    SlLogRule rule;
    // Zeroing first gives the bytes behind each text's NUL a known value. Tests that expect no
    // change compare the whole record with memcmp, those bytes included.
    memset(&rule, 0, sizeof rule);
    rule.source = 1;
    rule.destination = 1;
    setText(rule.fileName, "app.log");
    // Held in bytes, while the database value is in kilobytes: this is what a stored "2" would
    // load as.
    rule.fileSizeLimit = 2048;
    setText(rule.remoteIp, "192.168.1.5");
    rule.remotePort = 514;
    rule.logLevel = 3;
    setText(rule.filterText, "eth0");
    rule.persistent = 1;
    setText(rule.fileLocation, "/var/log");
    return rule;
}

// Field by field; the bytes after a text's NUL carry no meaning.
void expectSameRule(const SlLogRule &want, const SlLogRule &got) {
    // EXPECT instead of ASSERT lets one run report all fields that differ, not just the first.
    EXPECT_EQ(got.source, want.source);
    EXPECT_EQ(got.destination, want.destination);
    EXPECT_EQ(std::string(got.fileName), std::string(want.fileName));
    EXPECT_EQ(got.fileSizeLimit, want.fileSizeLimit);
    EXPECT_EQ(std::string(got.remoteIp), std::string(want.remoteIp));
    EXPECT_EQ(got.remotePort, want.remotePort);
    EXPECT_EQ(got.logLevel, want.logLevel);
    EXPECT_EQ(std::string(got.filterText), std::string(want.filterText));
    EXPECT_EQ(got.persistent, want.persistent);
    EXPECT_EQ(std::string(got.fileLocation), std::string(want.fileLocation));
}

// ---------------------------------------------------------------------------
// Instance numbers

class InstanceNumber : public ModuleTest {};

// The function name and the number in the braces are part of the compared text, so a message
// logged with other values there fails the test.
const char kL59[] = "libsyslogng{sl_syslogng_getObjInstanceNumber, 59}:Received Object ";
const char kL67[] = "libsyslogng{sl_syslogng_getObjInstanceNumber, 67}:Received Object ";

// Builds the error that goes with -200, for a path that has no component at the asked index. The
// text names the last component, which is empty when the path ends in a dot.
std::string unsupported(const std::string &component) {
    return kL59 + component + " is not supported\n";
}
// Builds the error that goes with -202. The rest runs from the chosen component to the end of the
// path, later dots included, while the number is the value read from it: "abc." is reported with
// 0.
std::string invalid(const std::string &rest, const std::string &number) {
    return kL67 + rest + " has invalid instance number " + number + "\n";
}

struct InstanceCase {
    const char *label;
    std::string path;
    // Zero-based component index, which equals the number of dots to pass: in "Device.8.x", index
    // 1 is "8".
    int32_t index;
    // Either the instance number, which has to be above 0, or one of the two error codes -200 and
    // -202.
    int32_t expected;
    std::string message;  // the one error logged; empty: nothing logged
};

// The object names in front of the number are not checked, just the depth:
// "Device.DeviceInfo.VendorLog.6" yields 6 at index 3. At index 0 the whole path is the component,
// so P itself reads as the number 0 and gives -202.
TEST_F(InstanceNumber, ComponentNumberOrError) {
    const InstanceCase cases[] = {
        {"WithDot", P + "3.", 3, 3, ""},
        {"WithoutDot", P + "12", 3, 12, ""},
        {"StopsAtLetters", P + "7abc.", 3, 7, ""},
        {"LeadingBlankAndSign", P + " +4.", 3, 4, ""},
        {"FollowedByMore", P + "9.Sub.2", 3, 9, ""},
        {"Zero", P + "0.", 3, -202, invalid("0.", "0")},
        {"Negative", P + "-2.", 3, -202, invalid("-2.", "-2")},
        {"RestKeepsDots", P + "0.Sub.5", 3, -202, invalid("0.Sub.5", "0")},
        {"Word", P + "abc.", 3, -202, invalid("abc.", "0")},
        {"EmptyComponent", P, 3, -202, invalid("", "0")},
        {"NoFinalDot", "Device.DeviceInfo.VendorLogFile", 3, -200, unsupported("VendorLogFile")},
        {"TwoComponents", "Device.DeviceInfo", 3, -200, unsupported("DeviceInfo")},
        {"EmptyPath", "", 3, -200, unsupported("")},
        {"IndexZeroWord", P, 0, -202, invalid(P, "0")},
        {"IndexZeroNumber", "5.x", 0, 5, ""},
        {"IndexOne", "Device.8.x", 1, 8, ""},
        {"OtherObjectSameDepth", "Device.DeviceInfo.VendorLog.6", 3, 6, ""},
        {"ObjectWithoutItsDot", "Device.DeviceInfo.VendorLogFile5.6", 3, 6, ""},
        {"NegativeIndex", P + "3.", -1, -200, unsupported("")},
        {"NegativeIndexNoDot", P + "3", -1, -200, unsupported("3")},
        // strtol on a 32-bit long clamps; a 64-bit long must not change that.
        {"BeyondInt32", P + "99999999999.", 3, 2147483647, ""},
        {"BelowInt32", P + "-99999999999.", 3, -202, invalid("-99999999999.", "-2147483648")},
        {"JustBeyondInt32", P + "2147483648", 3, 2147483647, ""},
    };
    for (const InstanceCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, messages of earlier cases would still be in the log and break the exact
        // comparison below.
        log.clear();
        // The function gets a writable copy, exactly as long as the path plus its NUL, because a
        // string's own characters are not to be handed out for writing here.
        std::vector<char> buffer(c.path.begin(), c.path.end());
        buffer.push_back('\0');
        EXPECT_EQ(sl_syslogng_getObjInstanceNumber(buffer.data(), c.index), c.expected);
        // A dot replaced by a NUL while splitting and not put back would show here as a shortened
        // path.
        EXPECT_EQ(std::string(buffer.data()), c.path) << "path changed";
        // The outer braces make the list and the inner ones its single pair, an error of priority
        // 3; a case without a message expects an empty list.
        const Logged want = c.message.empty() ? Logged{} : Logged{{3, c.message}};
        EXPECT_EQ(loggedOf(log), want);
    }
}

// ---------------------------------------------------------------------------
// Loader

class RuleLoader : public ModuleTest {
protected:
    // Values are scripted under this exact text and loaded with it, so both have to use the same
    // spelling, final dot included.
    const std::string path = P + "3.";

    // Loads one value of one id into `before` and returns the record.
    SlLogRule loadOne(const SlLogRule &before, uint16_t id, const std::string &value) {
        // The braces nest as a list of objects, each a list of id and value pairs: here one object
        // with one pair.
        framework.setValues(path, {{{id, value}}});
        // Works on a copy, so the caller keeps the starting record to build its expectation from.
        SlLogRule rule = before;
        // This has to be EXPECT: a googletest ASSERT returns without a value, which does not
        // compile in a function that returns a record.
        EXPECT_EQ(sl_syslogng_getConfigFromDb(&rule, path.c_str()), 0);
        return rule;
    }
};

// L170, the database refused the path.
std::string dbFailed(const std::string &path) {
    // The text carries the path but not the database's result code, so it is the same for a
    // scripted failure and for an unknown instance.
    return "libsyslogng{sl_syslogng_getConfigFromDb, 170}:TULMA_GETVALUE_FROM_DB failed for Obj: " +
           path + "\n";
}

struct IdCase {
    const char *label;
    uint16_t id;
    std::string value;
    // A plain function pointer, so the lambdas in the table cannot capture. They can still use
    // kLongText and kLongPath, which live at namespace scope.
    void (*before)(SlLogRule &);  // change to the stored rule first; may be null
    void (*after)(SlLogRule &);   // what the value makes of it; null: unchanged
};

// Fills a field up to 1023 characters, which with the NUL makes 1024 bytes. The running alphabet,
// unlike one repeated letter, also exposes a copy that starts at a shifted position.
const std::string kLongText = [] {
    std::string s;
    // The length ends the loop, while i just picks the letter: i = 25 gives 'z', i = 26 gives 'a'
    // again, and the last one, i = 1022, gives 'i'.
    for (size_t i = 0; s.size() < 1023; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

// Swaps the first letter for a slash, so the length stays 1023. It has to stand below kLongText,
// because objects in one file are initialized in the order they are defined.
const std::string kLongPath = std::string("/") + kLongText.substr(1);

// Each case loads a single value but compares the whole record, so a value that lands in a second
// field fails as well as one that misses its own.
TEST_F(RuleLoader, EachIdSetsItsField) {
    // A case needs a "before" step when the stored rule already holds the result. The stored
    // persistent is 1, so "PersistOne" clears it first; otherwise a loader that ignored the value
    // would pass. "SrcUser", "DestConsole" and "LevelWarn" do the same.
    const IdCase cases[] = {
        // 5 file name: copied whole
        {"NameShort", 5, "new.log", nullptr, [](SlLogRule &r) { setText(r.fileName, "new.log"); }},
        {"NameLong", 5, kLongText, nullptr, [](SlLogRule &r) { setText(r.fileName, kLongText); }},
        {"NameEmpty", 5, "", nullptr, [](SlLogRule &r) { setText(r.fileName, ""); }},
        {"NameQuote", 5, "a\"b", nullptr, [](SlLogRule &r) { setText(r.fileName, "a\"b"); }},
        // 6 size: kilobytes to bytes
        {"SizeTen", 6, "10", nullptr, [](SlLogRule &r) { r.fileSizeLimit = 10240; }},
        {"SizeZero", 6, "0", nullptr, [](SlLogRule &r) { r.fileSizeLimit = 0; }},
        {"SizeEmpty", 6, "", nullptr, [](SlLogRule &r) { r.fileSizeLimit = 0; }},
        {"SizeWord", 6, "word", nullptr, [](SlLogRule &r) { r.fileSizeLimit = 0; }},
        {"SizeMinusOne", 6, "-1", nullptr, [](SlLogRule &r) { r.fileSizeLimit = -1024; }},
        {"SizeUnit", 6, "10k", nullptr, [](SlLogRule &r) { r.fileSizeLimit = 10240; }},
        {"SizeBlank", 6, " 3", nullptr, [](SlLogRule &r) { r.fileSizeLimit = 3072; }},
        // 7 persistent: 1 for any nonzero number
        {"PersistOne", 7, "1", [](SlLogRule &r) { r.persistent = 0; },
         [](SlLogRule &r) { r.persistent = 1; }},
        {"PersistFive", 7, "5", [](SlLogRule &r) { r.persistent = 0; },
         [](SlLogRule &r) { r.persistent = 1; }},
        {"PersistMinus", 7, "-1", [](SlLogRule &r) { r.persistent = 0; },
         [](SlLogRule &r) { r.persistent = 1; }},
        {"PersistZero", 7, "0", nullptr, [](SlLogRule &r) { r.persistent = 0; }},
        {"PersistTrue", 7, "true", nullptr, [](SlLogRule &r) { r.persistent = 0; }},
        {"PersistEmpty", 7, "", nullptr, [](SlLogRule &r) { r.persistent = 0; }},
        // 8 source: keywords, anything else leaves it
        {"SrcKernel", 8, "kernel", nullptr, [](SlLogRule &r) { r.source = 0; }},
        {"SrcUser", 8, "user", [](SlLogRule &r) { r.source = 2; },
         [](SlLogRule &r) { r.source = 1; }},
        {"SrcBoth", 8, "both", nullptr, [](SlLogRule &r) { r.source = 2; }},
        {"SrcCapital", 8, "Kernel", nullptr, nullptr},
        {"SrcTrailingBlank", 8, "kernel ", nullptr, nullptr},
        {"SrcPrefix", 8, "us", nullptr, nullptr},
        {"SrcEmpty", 8, "", nullptr, nullptr},
        // 9 destination: keywords, anything else leaves it
        {"DestFile", 9, "file", nullptr, [](SlLogRule &r) { r.destination = 0; }},
        {"DestConsole", 9, "console", [](SlLogRule &r) { r.destination = 3; },
         [](SlLogRule &r) { r.destination = 1; }},
        {"DestTelnet", 9, "telnet", nullptr, [](SlLogRule &r) { r.destination = 2; }},
        {"DestRemote", 9, "remote", nullptr, [](SlLogRule &r) { r.destination = 3; }},
        {"DestWeb", 9, "web", nullptr, nullptr},
        {"DestUpper", 9, "FILE", nullptr, nullptr},
        {"DestNumber", 9, "0", nullptr, nullptr},
        // 10 remote address: copied whole, unchecked
        {"IpPlain", 10, "10.0.0.9", nullptr, [](SlLogRule &r) { setText(r.remoteIp, "10.0.0.9"); }},
        {"IpLong", 10, kLongText, nullptr, [](SlLogRule &r) { setText(r.remoteIp, kLongText); }},
        {"IpJunk", 10, "1.2.3.4 x", nullptr,
         [](SlLogRule &r) { setText(r.remoteIp, "1.2.3.4 x"); }},
        // 11 port: its number
        {"PortPlain", 11, "6514", nullptr, [](SlLogRule &r) { r.remotePort = 6514; }},
        {"PortTrailing", 11, "80x", nullptr, [](SlLogRule &r) { r.remotePort = 80; }},
        {"PortNegative", 11, "-3", nullptr, [](SlLogRule &r) { r.remotePort = -3; }},
        {"PortWord", 11, "x", nullptr, [](SlLogRule &r) { r.remotePort = 0; }},
        {"PortHuge", 11, "99999999999", nullptr, [](SlLogRule &r) { r.remotePort = 2147483647; }},
        // 12 level: index in the table, anything else 0
        {"LevelDebug", 12, "debug", nullptr, [](SlLogRule &r) { r.logLevel = 0; }},
        {"LevelInfo", 12, "info", nullptr, [](SlLogRule &r) { r.logLevel = 1; }},
        {"LevelNotice", 12, "notice", nullptr, [](SlLogRule &r) { r.logLevel = 2; }},
        {"LevelWarn", 12, "warn", [](SlLogRule &r) { r.logLevel = 7; },
         [](SlLogRule &r) { r.logLevel = 3; }},
        {"LevelErr", 12, "err", nullptr, [](SlLogRule &r) { r.logLevel = 4; }},
        {"LevelCrit", 12, "crit", nullptr, [](SlLogRule &r) { r.logLevel = 5; }},
        {"LevelAlert", 12, "alert", nullptr, [](SlLogRule &r) { r.logLevel = 6; }},
        {"LevelEmerg", 12, "emerg", nullptr, [](SlLogRule &r) { r.logLevel = 7; }},
        {"LevelWarning", 12, "warning", nullptr, [](SlLogRule &r) { r.logLevel = 0; }},
        {"LevelUpper", 12, "ERR", nullptr, [](SlLogRule &r) { r.logLevel = 0; }},
        {"LevelNumber", 12, "4", nullptr, [](SlLogRule &r) { r.logLevel = 0; }},
        {"LevelEmpty", 12, "", nullptr, [](SlLogRule &r) { r.logLevel = 0; }},
        // 13 filter text: copied whole, also empty
        {"FilterEmpty", 13, "", nullptr, [](SlLogRule &r) { setText(r.filterText, ""); }},
        {"FilterSpecial", 13, "can't \\ \"x\"", nullptr,
         [](SlLogRule &r) { setText(r.filterText, "can't \\ \"x\""); }},
        {"FilterLong", 13, kLongText, nullptr,
         [](SlLogRule &r) { setText(r.filterText, kLongText); }},
        // 14 file location: copied whole
        {"LocationShort", 14, "/data/logs", nullptr,
         [](SlLogRule &r) { setText(r.fileLocation, "/data/logs"); }},
        {"LocationLong", 14, kLongPath, nullptr,
         [](SlLogRule &r) { setText(r.fileLocation, kLongPath); }},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        SlLogRule before = storedRule();
        if (c.before != nullptr) c.before(before);
        // The order counts: the expectation is copied after "before" has run and ahead of "after",
        // so it differs from the starting record by the effect of the value alone.
        SlLogRule want = before;
        if (c.after != nullptr) c.after(want);
        const SlLogRule got = loadOne(before, c.id, c.value);
        expectSameRule(want, got);
        // Unknown keywords and texts that are no numbers are taken silently; the loader logs
        // nothing for them.
        EXPECT_TRUE(log.syslog().empty());
    }
}

TEST_F(RuleLoader, LongTextsArriveWhole) {
    // The table above compares against a copy made the same way; here the
    // length itself is checked.
    SlLogRule rule = storedRule();
    // All four texts come in one answer, so each has to survive the loading of the others.
    framework.setValues(path,
                        {{{5, kLongText}, {10, kLongText}, {13, kLongText}, {14, kLongPath}}});
    ASSERT_EQ(sl_syslogng_getConfigFromDb(&rule, path.c_str()), 0);
    // Checks the test's own input. The four lengths below mean a full field only if the text
    // really has 1023 characters.
    ASSERT_EQ(kLongText.size(), 1023u);
    EXPECT_EQ(strlen(rule.fileName), 1023u);
    EXPECT_EQ(strlen(rule.remoteIp), 1023u);
    EXPECT_EQ(strlen(rule.filterText), 1023u);
    EXPECT_EQ(strlen(rule.fileLocation), 1023u);
    EXPECT_EQ(std::string(rule.fileName), kLongText);
    EXPECT_EQ(std::string(rule.fileLocation), kLongPath);
}

TEST_F(RuleLoader, IdsOutsideTheTableChangeNothing) {
    // The known ids run from 5 to 14. 4 and 15 are their direct neighbours, 0 and 65535 the ends
    // of the 16-bit range.
    for (uint16_t id : {uint16_t{0}, uint16_t{4}, uint16_t{15}, uint16_t{65535}}) {
        SCOPED_TRACE(id);
        const SlLogRule before = storedRule();
        SlLogRule rule = before;
        // One keyword, one number and one free text, so a stray id would change the record
        // whichever conversion it reached: "both" would turn source from 1 to 2, and "12" would
        // replace port 514.
        framework.setValues(path, {{{id, "both"}, {id, "12"}, {id, "new text"}}});
        ASSERT_EQ(sl_syslogng_getConfigFromDb(&rule, path.c_str()), 0);
        // Stricter than the comparison by field, as it also catches a write behind a text's NUL.
        EXPECT_EQ(memcmp(&rule, &before, sizeof rule), 0);
    }
}

// A size whose byte count does not fit 32 bits would wrap around to any
// number, 0 (no limit) included: it loads as the most negative size, which no
// writer takes, as a change refuses such a size.
TEST_F(RuleLoader, SizeBeyond32BitsLoadsAsARefusedNegative) {
    struct SizeCase {
        const char *value;
        int32_t bytes;
    };
    // The first two rows are the edge: 2097151 * 1024 = 2147482624 still fits, and one kilobyte
    // more is 2147483648, one above the largest 32-bit value.
    const SizeCase cases[] = {
        {"2097151", 2147482624},    // largest that fits: 2^31 - 1024
        {"2097152", INT32_MIN},     // 2^31
        {"4194304", INT32_MIN},     // 2^32, which would wrap to 0
        {"4194305", INT32_MIN},     // 2^32 + 1024, which would wrap to 1024
        {"99999999999", INT32_MIN},  // clamped to 2^31 - 1 first
        {"-2097152", INT32_MIN},    // fits exactly
        {"-2097153", INT32_MIN},    // would wrap to 2^31 - 1024
        {"-99999999999", INT32_MIN},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.value);
        // The stored rule starts with 2048 bytes, so a loader that merely skipped an oversized
        // value would show 2048 here instead of INT32_MIN.
        const SlLogRule got = loadOne(storedRule(), 6, c.value);
        EXPECT_EQ(got.fileSizeLimit, c.bytes);
    }
}

// One record is passed to two loads in a row. The loader does not reset it, so a caller that wants
// a fresh rule has to clear the record itself.
TEST_F(RuleLoader, SecondInstanceKeepsFieldsItDoesNotHold) {
    const std::string first = P + "2.";
    const std::string second = P + "3.";
    // Fills all ten fields, so each field the second instance lacks has a nonzero value that can
    // be seen to survive.
    framework.addInstance(first, {{5, "first.log"},
                                  {6, "100"},
                                  {7, "1"},
                                  {8, "both"},
                                  {9, "remote"},
                                  {10, "10.1.1.1"},
                                  {11, "514"},
                                  {12, "err"},
                                  {13, "disk"},
                                  {14, "/data"}});
    // An empty value counts as a value: id 13 replaces "disk" with an empty text, whereas an
    // absent id leaves its field alone.
    framework.addInstance(second, {{5, "second.log"}, {12, "crit"}, {13, ""}, {8, "Both"}});

    SlLogRule rule;
    memset(&rule, 0, sizeof rule);
    ASSERT_EQ(sl_syslogng_getConfigFromDb(&rule, first.c_str()), 0);
    ASSERT_EQ(sl_syslogng_getConfigFromDb(&rule, second.c_str()), 0);

    SlLogRule want;
    memset(&want, 0, sizeof want);
    want.source = 2;  // "Both" matches no keyword
    want.destination = 3;
    setText(want.fileName, "second.log");
    // Kept from the first instance: 100 * 1024.
    want.fileSizeLimit = 102400;
    setText(want.remoteIp, "10.1.1.1");
    want.remotePort = 514;
    want.logLevel = 5;
    setText(want.filterText, "");
    want.persistent = 1;
    setText(want.fileLocation, "/data");
    expectSameRule(want, rule);

    // ASSERT stops the test here if the count differs, as the lines below would otherwise index
    // past the end.
    ASSERT_EQ(framework.dbCalls.size(), 2u);
    EXPECT_EQ(framework.dbCalls[0].path, first);
    EXPECT_EQ(framework.dbCalls[1].path, second);
    EXPECT_EQ(framework.dbCalls[0].flags, 256u);
    EXPECT_EQ(framework.dbCalls[1].flags, 256u);
}

TEST_F(RuleLoader, ObjectsOfOneAnswerFillOneRecordInListOrder) {
    // The port is set four times, 1, 2, 3 and 4, within and across objects. The level goes from 1
    // to 6 and then to 0 for "bogus", so the final 0 is a written value and not the initial one.
    framework.setValues(path,
                        {
                            {{5, "a.log"}, {12, "info"}, {11, "1"}, {8, "user"}, {9, "telnet"}},
                            {{12, "alert"}, {14, "/x"}, {11, "2"}, {8, "nope"}},
                            {{11, "3"}, {11, "4"}, {9, "console"}, {12, "bogus"}},
                        });
    SlLogRule rule;
    memset(&rule, 0, sizeof rule);
    ASSERT_EQ(sl_syslogng_getConfigFromDb(&rule, path.c_str()), 0);

    SlLogRule want;
    // Fields that no object mentions, such as the size and the remote address, are expected to
    // stay zero.
    memset(&want, 0, sizeof want);
    setText(want.fileName, "a.log");
    want.source = 1;       // a later unknown keyword leaves the earlier one
    want.destination = 1;  // the later keyword wins
    want.remotePort = 4;   // last of four
    want.logLevel = 0;     // a later unknown level gives 0
    setText(want.fileLocation, "/x");
    expectSameRule(want, rule);
    EXPECT_TRUE(log.syslog().empty());
}

TEST_F(RuleLoader, EmptyAnswerChangesNothing) {
    // An answer without objects is a success and returns 0, unlike a path the database does not
    // know, which returns -1 in the next test.
    framework.setValues(path, {});
    const SlLogRule before = storedRule();
    SlLogRule rule = before;
    EXPECT_EQ(sl_syslogng_getConfigFromDb(&rule, path.c_str()), 0);
    EXPECT_EQ(memcmp(&rule, &before, sizeof rule), 0);
}

TEST_F(RuleLoader, DatabaseFailureLeavesRecordAndLogsPath) {
    struct FailCase {
        const char *label;
        std::string path;
        bool scripted;  // failPath; otherwise the instance is simply unknown
        // What the scripted failure returns. Both signs are tried, as any nonzero result has to
        // count as a failure; the unknown instance does not use this member.
        int32_t result;
    };
    const FailCase cases[] = {
        {"Positive", P + "3.", true, 1},
        {"Negative", P + "4.", true, -5},
        {"UnknownInstance", P + "9.", false, 0},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        // Calls of earlier cases would otherwise add to the count checked below.
        framework.dbCalls.clear();
        if (c.scripted) {
            // The failing path has values as well, so a loader that ignored the result and read
            // the answer would be caught with "never.log" in the record.
            framework.setValues(c.path, {{{5, "never.log"}, {12, "emerg"}}});
            framework.failPath(c.path, c.result);
        }
        const SlLogRule before = storedRule();
        SlLogRule rule = before;
        // The database's own code is not passed on: 1 and -5 both come back as -1.
        EXPECT_EQ(sl_syslogng_getConfigFromDb(&rule, c.path.c_str()), -1);
        EXPECT_EQ(memcmp(&rule, &before, sizeof rule), 0);
        // The parentheses around the expected list are needed because the preprocessor would take
        // the comma inside its braces as separating macro arguments.
        EXPECT_EQ(loggedOf(log), (Logged{{3, dbFailed(c.path)}}));
        ASSERT_EQ(framework.dbCalls.size(), 1u);
        EXPECT_EQ(framework.dbCalls[0].path, c.path);
        EXPECT_EQ(framework.dbCalls[0].flags, 256u);
    }
}

TEST_F(RuleLoader, PathWithFormatCharactersIsLoggedAsValue) {
    // Used as the format itself, this path would make the logger fetch arguments that were not
    // passed, and %n would even write through one. The characters have to arrive in the message
    // unchanged.
    const std::string odd = P + "%s%n%d.";
    framework.failPath(odd);
    SlLogRule rule = storedRule();
    EXPECT_EQ(sl_syslogng_getConfigFromDb(&rule, odd.c_str()), -1);
    EXPECT_EQ(loggedOf(log), (Logged{{3, dbFailed(odd)}}));
}

TEST_F(RuleLoader, NoListHeadLogsTwiceAndSkipsDatabase) {
    framework.setValues(path, {{{5, "never.log"}, {12, "emerg"}}});
    const SlLogRule before = storedRule();
    SlLogRule rule = before;
    // Makes the creation of the list head fail, which comes before the database is asked.
    help_testing_failAllocation(1);
    EXPECT_EQ(sl_syslogng_getConfigFromDb(&rule, path.c_str()), -1);
    // Switched off right after the call, so that the checks and the second load below allocate
    // normally.
    help_testing_failAllocation(0);
    EXPECT_EQ(memcmp(&rule, &before, sizeof rule), 0);
    // The order is part of the check: the failed allocation reports itself first with priority 2,
    // then the loader adds its own error, priority 3, with the path.
    const Logged want = {
        {2, "libsyslogng{HELP_CREATE_OBJ, 102}: malloc failed\n"},
        {3, "libsyslogng{sl_syslogng_getConfigFromDb, 96}:Object creation failed for Obj: " + path +
                "\n"},
    };
    EXPECT_EQ(loggedOf(log), want);
    EXPECT_TRUE(framework.dbCalls.empty());

    // The next load works again: nothing was left half made.
    EXPECT_EQ(sl_syslogng_getConfigFromDb(&rule, path.c_str()), 0);
    EXPECT_EQ(std::string(rule.fileName), "never.log");
    EXPECT_EQ(rule.logLevel, 7u);
}

}  // namespace
}  // namespace sltest

// ---------------------------------------------------------------------------
// Numbers

namespace {

// Leading blanks are skipped, then one sign and decimal digits are read up to the first other
// character. No digits give 0, so a caller cannot tell "abc" from "0".
TEST(RuleNumbers, TextNumberReadsLikeA32BitStrtol) {
    struct NumberCase {
        const char *text;
        int32_t number;
    };
    // The "\x85" "8" literal is split on purpose: a hex escape takes all hex digits that follow,
    // so in one piece the 8 would belong to it. Reading is in base 10, so "0x10" stops at the x
    // and gives 0.
    const NumberCase cases[] = {
        {"42", 42},
        {" 42", 42},
        {"\t\n 9", 9},
        {"\v\f\r8", 8},
        {"\x85" "8", 0},  // not a blank in the C locale
        {"--5", 0},
        {"+-5", 0},
        {"5 6", 5},
        {"+7", 7},
        {"-7", -7},
        {"-0", 0},
        {"007", 7},
        {"12abc", 12},
        {"1e3", 1},
        {"0x10", 0},
        {"3.9", 3},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"+", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"4294967296", 2147483647},  // a 64-bit long would otherwise wrap to 0
        {"99999999999999999999", 2147483647},
        {"-99999999999999999999", INT32_MIN},
    };
    for (const NumberCase &c : cases) {
        // The added quotes make leading blanks and the empty text visible in a failure report.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(sl::textNumber(c.text), c.number);
    }
}

// The conversion itself wraps and reports nothing, so whether a size fits has to be asked
// separately with kilobytesFit.
TEST(RuleNumbers, KilobytesToBytesKeepsLow32Bits) {
    struct BytesCase {
        int32_t kb;
        int32_t bytes;
    };
    // Worked for -2097153: times 1024 is -2147484648, and adding 2^32 gives 2147482624, a
    // plausible positive size. INT32_MAX gives 2^41 - 1024, whose low 32 bits read as -1024.
    const BytesCase cases[] = {
        {0, 0},
        {1, 1024},
        {-1, -1024},
        {2097151, 2147482624},
        {2097152, INT32_MIN},
        {-2097152, INT32_MIN},
        {-2097153, 2147482624},
        {4194304, 0},
        {INT32_MAX, -1024},
        {INT32_MIN, 0},
    };
    for (const BytesCase &c : cases) {
        SCOPED_TRACE(c.kb);
        EXPECT_EQ(sl::kilobytesToBytes(c.kb), c.bytes);
    }
}

// The limits are not symmetric: -2097152 fits because -2^31 is a valid 32-bit value, while 2097152
// does not because 2^31 is not.
TEST(RuleNumbers, KilobytesFitAtTheBoundaries) {
    struct FitCase {
        int32_t kb;
        bool fits;
    };
    // Both sides of each limit are listed, so a comparison that is off by one fails in one of the
    // first five rows.
    const FitCase cases[] = {
        {0, true},         {2097151, true},    {2097152, false},   {-2097152, true},
        {-2097153, false}, {INT32_MAX, false}, {INT32_MIN, false}, {-1, true},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.kb);
        EXPECT_EQ(sl::kilobytesFit(c.kb), c.fits);
    }
}

}  // namespace
