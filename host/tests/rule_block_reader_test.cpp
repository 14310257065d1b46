// Rule blocks read back into values, and stored rules beside them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "rule_block_reader.h"

namespace slhost {
namespace {

using Values = std::map<std::string, std::string>;

// One configuration text and what reading it must give. The whole map is compared, so a value the
// block does not carry, such as Name for a remote rule, must be absent and not empty. FilterText
// is the exception: a block without a filter reads as an empty string.
struct BlockCase {
    const char *what;
    const char *text;
    int rule;
    Values values;  // empty: no rule block
};

// The \\n is a backslash and an n in the configuration text, not a line break, so a destination
// statement stays on one line.
const char kTemplate[] = "template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")";

// Puts the long template clause in place of each 8-letter word TEMPLATE. The search restarts from
// the front every time and still ends, because the inserted text has the word only in small
// letters.
std::string withTemplate(std::string s) {
    for (size_t at; (at = s.find("TEMPLATE")) != std::string::npos;) s.replace(at, 8, kTemplate);
    return s;
}

// The cases show how values are derived. A path is split at its last slash, so /srv/x/a.log gives
// Name a.log and Location /srv/x. The filter f_kern goes with the kernel source and is not taken
// for a level. Two log lines, one for each source, give both. In a filter text the escaping is
// undone: an escaped blank becomes a blank, and [<] becomes <.
TEST(RuleBlockReader, ReadsEachKindOfBlockBackIntoValues) {
    const BlockCase cases[] = {
        {"file with a size limit",
         "\n\n#>>3>>\ndestination d_3_messages { file(\"/var/log/messages\" TEMPLATE file_size_limit(524288)); };\n"
         "log {source(src); filter(f_warn); destination(d_3_messages); };\n#<<3<<\n",
         3,
         {{"Source", "user"}, {"Destination", "file"}, {"Name", "messages"}, {"Location", "/var/log"},
          {"MaximumSize", "524288 bytes"}, {"Level", "warn"}, {"FilterText", ""}}},
        {"file without a limit",
         "#>>9>>\ndestination d_9_a.log { file(\"/srv/x/a.log\" TEMPLATE); };\n"
         "log {source(kernsrc); filter(f_kern); filter(f_debug); destination(d_9_a.log); };\n#<<9<<\n",
         9,
         {{"Source", "kernel"}, {"Destination", "file"}, {"Name", "a.log"}, {"Location", "/srv/x"},
          {"MaximumSize", "no limit"}, {"Level", "debug"}, {"FilterText", ""}}},
        {"remote",
         "#>>4>>\ndestination d_4 { udp(\"192.0.2.10\" port(514)); };\n"
         "log {source(kernsrc); filter(f_kern); filter(f_err); destination(d_4); };\n#<<4<<\n",
         4,
         {{"Source", "kernel"}, {"Destination", "remote"}, {"RemoteHost", "192.0.2.10"}, {"RemotePort", "514"},
          {"Level", "err"}, {"FilterText", ""}}},
        {"console from both sources with an escaped filter",
         "#>>2>>\nfilter f_2 { match('eth0\\:\\ link\\ down'); };\n"
         "log {source(src); filter(f_info); filter(f_2); destination(console); };\n"
         "log {source(kernsrc); filter(f_kern); filter(f_info); filter(f_2); destination(console); };\n#<<2<<\n",
         2, {{"Source", "both"}, {"Destination", "console"}, {"Level", "info"}, {"FilterText", "eth0: link down"}}},
        {"telnet at the highest level",
         "#>>7>>\nlog {source(src); filter(f_emerg); destination(telnet); };\n#<<7<<\n", 7,
         {{"Source", "user"}, {"Destination", "telnet"}, {"Level", "emerg"}, {"FilterText", ""}}},
        {"filter with a backslash, brackets and a wildcard",
         "#>>5>>\nfilter f_5 { match('a\\\\\\ b[<]c[>]d.e'); };\n"
         "log {source(src); filter(f_notice); filter(f_5); destination(console); };\n#<<5<<\n",
         5, {{"Source", "user"}, {"Destination", "console"}, {"Level", "notice"}, {"FilterText", "a\\ b<c>d.e"}}},
        {"no level clause",
         "#>>6>>\nlog {source(src); destination(console); };\n#<<6<<\n", 6,
         {{"Source", "user"}, {"Destination", "console"}, {"Level", "none"}, {"FilterText", ""}}},
        {"a live view's block is no rule's",
         "#>>2_5_web>>\ndestination d_2_5_web { unix-dgram(\"/tmp/2_5.sock\" TEMPLATE template_escape(no)); };\n"
         "log {source(src); filter(f_info); destination(d_2_5_web); };\n#<<2_5_web<<\n",
         2, {}},
    };
    for (const BlockCase &c : cases) {
        const std::map<int, RuleValues> read = ruleBlockValues(withTemplate(c.text));
        const auto at = read.find(c.rule);
        if (c.values.empty()) {
            // The entire result has to be empty. Looking only for rule 2 would miss a live view's
            // block filed under some other number.
            EXPECT_TRUE(read.empty()) << c.what;
            continue;
        }
        ASSERT_NE(at, read.end()) << c.what;
        EXPECT_EQ(at->second.values, c.values) << c.what;
        // Every statement in these blocks is one that the reader understands, so none may be left
        // over as a stray line.
        EXPECT_TRUE(at->second.strayLines.empty()) << c.what;
    }
}

// The three markers all begin with 2, so each must be matched whole: 2_5_web is skipped, and 2 and
// 20 are separate rules. Were the view's block mixed into rule 2, its level would be info and not
// crit.
TEST(RuleBlockReader, ARuleBlockBesideItsLiveViewsIsReadAlone) {
    const std::string text = withTemplate(
        "#>>2_5_web>>\ndestination d_2_5_web { unix-dgram(\"/tmp/2_5.sock\" TEMPLATE template_escape(no)); };\n"
        "log {source(src); filter(f_info); destination(d_2_5_web); };\n#<<2_5_web<<\n"
        "#>>2>>\nlog {source(kernsrc); filter(f_kern); filter(f_crit); destination(telnet); };\n#<<2<<\n"
        "#>>20>>\nlog {source(src); filter(f_alert); destination(console); };\nlog { nonsense\n#<<20<<\n");
    const std::map<int, RuleValues> read = ruleBlockValues(text);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at(2).values.at("Destination"), "telnet");
    EXPECT_EQ(read.at(2).values.at("Level"), "crit");
    EXPECT_EQ(read.at(20).values.at("Level"), "alert");
    // The broken line is kept as it stands, and it does not stop the level from being read from
    // the good line before it.
    EXPECT_EQ(read.at(20).strayLines, std::vector<std::string>{"log { nonsense"});
}

// Builds a stored rule whose parameters have numbers but empty names, so the comparison can find
// them only by number.
StoredRule stored(int n, const std::map<uint16_t, std::string> &values) {
    StoredRule r{n, {}};
    for (const auto &[id, v] : values) r.params.push_back({id, "", v});
    return r;
}

struct CompareCase {
    const char *what;
    std::map<uint16_t, std::string> values;  // by id
    const char *block;
    std::vector<std::string> differences;    // in words; empty: agrees
};

TEST(RuleBlockReader, ComparesWithTheStoredRuleAsTheModuleReadsIt) {
    // A complete stored rule that agrees with block3: size 512 is in units of 1024 bytes, which
    // makes the 524288 in the file. It also has a remote host and port, which a file block does
    // not carry, and these must not be reported as differences.
    const std::map<uint16_t, std::string> file3{
        {5, "messages"}, {6, "512"}, {7, "1"}, {8, "user"}, {9, "file"}, {10, "127.0.0.1"},
        {11, "514"},     {12, "warn"}, {13, ""}, {14, "/var/log"}};
    const char *block3 =
        "#>>3>>\ndestination d_3_messages { file(\"/var/log/messages\" TEMPLATE file_size_limit(524288)); };\n"
        "log {source(src); filter(f_warn); destination(d_3_messages); };\n#<<3<<\n";
    // Changes one value in a copy, so file3 stays intact for the cases after it and each case
    // differs from the agreeing rule in a single point.
    auto with = [&](uint16_t id, const std::string &v) {
        auto m = file3;
        m[id] = v;
        return m;
    };
    // Removes the parameter altogether, which is not the same as an empty value: a missing Level
    // has to be read as debug.
    auto without = [&](uint16_t id) {
        auto m = file3;
        m.erase(id);
        return m;
    };
    const char *remote =
        "#>>3>>\ndestination d_3 { udp(\"192.0.2.10\" port(5515)); };\n"
        "log {source(src); filter(f_warn); destination(d_3); };\n#<<3<<\n";
    // The quote in it's is written as a dot, and blanks and brackets are escaped. Read back, the
    // filter is it.s a [x], so the stored text must be put in the same form before the two are
    // compared.
    const char *filtered =
        "#>>3>>\nfilter f_3 { match('it.s\\ a\\ \\[x\\]'); };\n"
        "log {source(kernsrc); filter(f_kern); filter(f_debug); filter(f_3); destination(console); };\n#<<3<<\n";
    // Stored values are compared as the module would use them, not as typed. Number reading skips
    // leading blanks and stops at the first character that is not a digit, so " 512kB" is 512 and
    // "5515abc" is 5515. Unknown words fall back on a default: warning becomes debug, and Kernel
    // with a capital becomes kernel. When the destinations differ, only that is reported, since
    // the other values belong to different kinds of block.
    const CompareCase cases[] = {
        {"the block written from the rule", file3, block3, {}},
        {"a level edited by hand", with(12, "err"), block3, {"Level stored err, file has warn"}},
        {"another file", with(5, "other.log"), block3, {"Name stored other.log, file has messages"}},
        {"another directory", with(14, "/srv"), block3, {"Location stored /srv, file has /var/log"}},
        {"another size", with(6, "1"), block3, {"MaximumSize stored 1024 bytes, file has 524288 bytes"}},
        {"a size read as strtol reads it", with(6, " 512kB"), block3, {}},
        {"another source", with(8, "both"), block3, {"Source stored both, file has user"}},
        {"another destination: only it is named", with(9, "console"), block3,
         {"Destination stored console, file has file"}},
        {"a filter the file lacks", with(13, "x"), block3, {"FilterText stored x, file has none"}},
        {"a missing level is the record's debug", without(12), block3, {"Level stored debug, file has warn"}},
        {"a level word the module does not know is debug", with(12, "warning"), block3,
         {"Level stored debug, file has warn"}},
        {"a port read as strtol reads it",
         {{8, "user"}, {9, "remote"}, {10, "192.0.2.10"}, {11, "5515abc"}, {12, "warn"}}, remote, {}},
        {"another port",
         {{8, "user"}, {9, "remote"}, {10, "192.0.2.10"}, {11, "514"}, {12, "warn"}}, remote,
         {"RemotePort stored 514, file has 5515"}},
        {"another host",
         {{8, "user"}, {9, "remote"}, {10, "192.0.2.1"}, {11, "5515"}, {12, "warn"}}, remote,
         {"RemoteHost stored 192.0.2.1, file has 192.0.2.10"}},
        {"an unknown source keyword is the record's kernel; a quote is written as a wildcard",
         {{8, "Kernel"}, {9, "console"}, {12, "debug"}, {13, "it's a [x]"}}, filtered, {}},
        {"a line in the block that no rule writes", file3,
         "#>>3>>\ndestination d_3_messages { file(\"/var/log/messages\" TEMPLATE file_size_limit(524288)); };\n"
         "log {source(src); filter(f_warn); destination(d_3_messages); };\n"
         "rewrite r_3 { subst(\"a\", \"b\", value(\"MSG\")); };\n#<<3<<\n",
         {"a line no rule writes: rewrite r_3 { subst(\"a\", \"b\", value(\"MSG\")); };"}},
        // The daemon reads a block to the file's end when its end marker is gone.
        {"a block without its end marker is compared", with(12, "err"),
         "#>>3>>\ndestination d_3_messages { file(\"/var/log/messages\" TEMPLATE file_size_limit(524288)); };\n"
         "log {source(src); filter(f_warn); destination(d_3_messages); };\n",
         {"Level stored err, file has warn"}},
        {"another filter text",
         {{8, "kernel"}, {9, "console"}, {12, "debug"}, {13, "it's a [y]"}}, filtered,
         {"FilterText stored it.s a [y], file has it.s a [x]"}},
    };
    for (const CompareCase &c : cases) {
        const std::map<int, RuleValues> read = ruleBlockValues(withTemplate(c.block));
        // Makes sure the block was found, even without its end marker, before at(3) below, which
        // would throw if it were not there.
        ASSERT_EQ(read.count(3), 1u) << c.what;
        std::vector<std::string> words;
        // The stored rule is first turned into the same form that the block reader produces, so
        // both sides have equal units and wording by the time they are compared.
        for (const ValueDifference &d : differences(storedValuesAsRead(stored(3, c.values)), read.at(3))) {
            words.push_back(differenceWords(d));
        }
        // The full list is compared, so an additional difference fails the case just as a missing
        // one does.
        EXPECT_EQ(words, c.differences) << c.what;
    }
}

}  // namespace
}  // namespace slhost
