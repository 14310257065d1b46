// The configuration file: base section, rule and web blocks, escaping, and the
// all-or-nothing guarantees. Every file produced here also goes to syslog-ng.
#include <cstring>
#include <string>

#include "file_size_limit.h"
#include "module_fixture.h"
#include "rules.h"
#include "sl_conf_values.h"
#include "sl_messages.h"
#include "sl_rule_params.h"

namespace sltest {
namespace {

// Builds on makeRule with level 3 and user messages. snprintf cuts a value at the field's size and
// always ends it with a zero, so the tests of over-long names and locations work only while the
// fields hold more than the module accepts.
SlLogRule fileRule(const char *name, const char *location, int32_t limit) {
    SlLogRule rule = makeRule(SL_SRC_USER, SL_DEST_FILE, 3);
    snprintf(rule.fileName, sizeof rule.fileName, "%s", name);
    snprintf(rule.fileLocation, sizeof rule.fileLocation, "%s", location);
    rule.fileSizeLimit = limit;
    return rule;
}

SlLogRule remoteRule(const char *ip, int32_t port) {
    SlLogRule rule = makeRule(SL_SRC_KERNEL, SL_DEST_REMOTE, 4);
    snprintf(rule.remoteIp, sizeof rule.remoteIp, "%s", ip);
    rule.remotePort = port;
    return rule;
}

SlLogRule consoleRuleWithFilter() {
    SlLogRule rule = makeRule(SL_SRC_BOTH, SL_DEST_CONSOLE, 1);
    snprintf(rule.filterText, sizeof rule.filterText, "%s", "eth0: link down");
    return rule;
}

// Escaping works in place, so the text goes into a buffer of the full field size. The text must be
// shorter than SL_TEXT_LEN: the zeroed buffer then still ends in a zero, which the conversion back
// to a string relies on.
std::string escaped(std::string text) {
    char buf[SL_TEXT_LEN] = {};
    memcpy(buf, text.data(), text.size());
    sl_syslogng_updateFilterString(buf);
    return buf;
}

class ConfWriterTest : public ModuleTest {
protected:
    std::string base = fixture("base.conf");

    // Looks at the file as it is on disk at that moment, so it has to follow the write under test
    // and come before the next setConf replaces the contents.
    void expectDaemonAccepts() { EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root()); }
    // Compares the whole message, including the function name and number in braces and the final
    // newline. It searches all entries, so it suits tests where other messages may be logged as
    // well; the others assert one entry and index it.
    bool logged(const std::string &text) const {
        for (const auto &r : log.syslog()) {
            if (r.text == text) return true;
        }
        return false;
    }
};

TEST_F(ConfWriterTest, SetConfReplacesBlocksWithTheBaseSection) {
    // The old file carries a rule block and a web block, so a rewrite that kept or appended to the
    // old contents would show up in the comparison with base.
    setConf(base + fixture("rule2_console.block") + fixture("web_2_5.block"));
    ASSERT_EQ(sl_syslogng_setConf(), SL_OK);
    // Pins the length of the base section itself. The next comparison would still hold if the
    // module and the fixture changed together; this one would not.
    EXPECT_EQ(conf().size(), 746u);
    EXPECT_EQ(conf(), base);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    expectDaemonAccepts();
}

TEST_F(ConfWriterTest, SetConfWithoutDirectoryFailsAndLeavesNoFile) {
    removeTree(scratch.etcDir());
    EXPECT_EQ(sl_syslogng_setConf(), SL_ERR_FILE_OPEN);
    EXPECT_FALSE(fileExists(scratch.confPath()));
    // An assertion rather than an expectation, because the lines below index entry 0 and must not
    // run on an empty log.
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].priority, SL_LOG_ERR);
    EXPECT_EQ(log.syslog()[0].text,
              "libsyslogng{sl_syslogng_setConf, 192}:File /opt/brevok/etc/syslog-ng.conf open failed\n");
}

// One worked block: the rule, the instance and connection numbers it is written under, and the
// fixture holding the exact bytes expected after the base section. Only the web case has a
// connection number other than 0; there 2 and 5 give the marker name 2_5_web.
struct BlockCase {
    const char *label;
    SlLogRule rule;
    int32_t instance;
    int32_t conn;
    const char *golden;
};

TEST_F(ConfWriterTest, WorkedExamplesMatchByteForByte) {
    SlLogRule web = consoleRuleWithFilter();
    web.destination = SL_DEST_WEB;
    SlLogRule telnet = makeRule(SL_SRC_USER, SL_DEST_TELNET, 7);
    const BlockCase cases[] = {
        {"file with limit", fileRule("messages", "/var/log", 524288), 3, 0, "rule3_file.block"},
        {"remote", remoteRule("192.0.2.10", 514), 4, 0, "rule4_remote.block"},
        {"console with filter", consoleRuleWithFilter(), 2, 0, "rule2_console.block"},
        {"web", web, 2, 5, "web_2_5.block"},
        {"telnet", telnet, 7, 0, "rule7_telnet.block"},
    };
    for (const BlockCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from the bare base section. Without this the earlier blocks would still
        // be in the file and the comparison with base plus one block would fail from the second
        // case on.
        setConf(base);
        EXPECT_EQ(sl_syslogng_addInstanceConf(&c.rule, c.instance, c.conn), SL_OK);
        EXPECT_EQ(conf(), base + fixture(c.golden));
        expectDaemonAccepts();
    }
}

TEST_F(ConfWriterTest, StartupExampleFile) {
    SlLogRule first = fileRule("messages", "/var/log", 102400);
    first.source = SL_SRC_BOTH;
    first.logLevel = 1;
    SlLogRule second = remoteRule("192.0.2.10", 514);
    second.source = SL_SRC_USER;
    // Creates the file through the module instead of the setConf helper, in the order of a
    // startup: base section first, then the blocks. Instances 1 and 3 also show that numbers need
    // not be consecutive.
    ASSERT_EQ(sl_syslogng_setConf(), SL_OK);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&first, 1, 0), SL_OK);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&second, 3, 0), SL_OK);
    EXPECT_EQ(conf(), base + fixture("startup_1_3.blocks"));
    expectDaemonAccepts();
}

// The filter is named after the rule's instance, and each block brings its own definition of it.
// The file therefore defines the same name twice, and the daemon has to accept that.
TEST_F(ConfWriterTest, WebAndRuleBlockOfOneRuleShareTheFilterName) {
    SlLogRule rule = consoleRuleWithFilter();
    setConf(base);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 2, 0), SL_OK);
    rule.destination = SL_DEST_WEB;
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 2, 5), SL_OK);
    EXPECT_EQ(conf(), base + fixture("rule2_console.block") + fixture("web_2_5.block"));
    expectDaemonAccepts();
}

// The start marker alone decides whether a block is present. A second call for instance 3 finds
// #>>3>> and returns SL_OK without comparing settings, so SL_OK does not prove that anything was
// written. Changed settings reach the file only after it has been rewritten without the old block.
TEST_F(ConfWriterTest, ExistingStartMarkerMeansNothingIsWritten) {
    SlLogRule rule = fileRule("messages", "/var/log", 0);
    setConf(base);
    ASSERT_EQ(sl_syslogng_addInstanceConf(&rule, 3, 0), SL_OK);
    const std::string once = conf();
    rule.destination = SL_DEST_CONSOLE;  // changed settings do not matter
    snprintf(rule.filterText, sizeof rule.filterText, "%s", "a b");
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 3, 0), SL_OK);
    EXPECT_EQ(conf(), once);
    EXPECT_STREQ(rule.filterText, "a b");
}

TEST_F(ConfWriterTest, MarkersMatchWholeAndOnlyAtLineStart) {
    // Both names begin with 1 like the instance under test, so a search that stopped at the
    // digits, before the closing >>, would take either for the marker of rule 1 and skip the
    // block.
    const std::string others = "\n\n#>>10>>\n#<<10<<\n\n\n#>>1_5_web>>\n#<<1_5_web<<\n";
    // A marker inside a long line, exactly where a 255-byte piece would begin.
    const std::string longLine = std::string(255, 'a') + "#>>1>>\n";
    setConf(base + others + longLine);
    SlLogRule rule = makeRule(SL_SRC_USER, SL_DEST_CONSOLE, 0);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 1, 0), SL_OK);
    const std::string block =
        "\n\n#>>1>>\nlog {source(src); filter(f_debug); destination(console); };\n#<<1<<\n";
    EXPECT_EQ(conf(), base + others + longLine + block);

    // Text after the complete marker does not matter: #>>1>>x still counts as the start of block
    // 1, so the call succeeds and leaves the file alone.
    setConf(base + "#>>1>>x\n");
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 1, 0), SL_OK);
    EXPECT_EQ(conf(), base + "#>>1>>x\n");

    // Connection 5 is already present and 50 is asked for. The two markers part after #>>1_5,
    // where one has an underscore and the other a 0, so the new block must be added.
    setConf(base + "#>>1_5_web>>\n");
    rule.destination = SL_DEST_WEB;
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 1, 50), SL_OK);
    EXPECT_NE(conf().find("#>>1_50_web>>"), std::string::npos);
}

// Each case fixes one choice per clause. A limit of 0 omits file_size_limit and any positive one
// is written as given. Level 0 selects f_debug and 7 f_emerg, while 8 and above give no level
// filter. Kernel messages take kernsrc with f_kern, and SL_SRC_BOTH yields two log statements
// sharing one destination, which is named from the instance and file name, as in d_5_m.log.
TEST_F(ConfWriterTest, SizeLevelAndSourceClauses) {
    struct Case {
        int32_t limit;
        uint32_t level;
        uint32_t source;
        const char *expected;
    } cases[] = {
        {0, 0, SL_SRC_USER,
         "destination d_5_m.log { file(\"/l/m.log\" template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")); };\n"
         "log {source(src); filter(f_debug); destination(d_5_m.log); };\n"},
        {5, 7, SL_SRC_KERNEL,
         "destination d_5_m.log { file(\"/l/m.log\" template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\") "
         "file_size_limit(5)); };\n"
         "log {source(kernsrc); filter(f_kern); filter(f_emerg); destination(d_5_m.log); };\n"},
        {1024, 8, SL_SRC_BOTH,
         "destination d_5_m.log { file(\"/l/m.log\" template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\") "
         "file_size_limit(1024)); };\n"
         "log {source(src); destination(d_5_m.log); };\n"
         "log {source(kernsrc); filter(f_kern); destination(d_5_m.log); };\n"},
        {0, 0xFFFFFFFFu, SL_SRC_USER,
         "destination d_5_m.log { file(\"/l/m.log\" template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")); };\n"
         "log {source(src); destination(d_5_m.log); };\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        setConf(base);
        SlLogRule rule = fileRule("m.log", "/l", c.limit);
        rule.logLevel = c.level;
        rule.source = c.source;
        EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 5, 0), SL_OK);
        EXPECT_EQ(conf(), base + "\n\n#>>5>>\n" + c.expected + "#<<5<<\n");
        expectDaemonAccepts();
    }
}

// Every file the module leaves is one the daemon starts on: a block for a
// file that is not there comes after the base section.
TEST_F(ConfWriterTest, AbsentFileGetsTheBaseSectionBeforeTheBlock) {
    // The test makes no file first. It also uses a negative instance, whose sign must appear in
    // both markers and must not disturb the search for them.
    SlLogRule rule = makeRule(SL_SRC_USER, SL_DEST_CONSOLE, 4);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, -202, 0), SL_OK);
    EXPECT_EQ(conf(), base + "\n\n#>>-202>>\nlog {source(src); filter(f_err); destination(console); };\n#<<-202<<\n");
    expectDaemonAccepts();
}

// These two fields are judged while the block is being written, unlike the values tested further
// down, which are refused before a single byte. The call fails, yet both markers are in the file,
// so a later call for the same block would find the start marker and write nothing.
TEST_F(ConfWriterTest, InvalidDestinationOrSourceLeavesAClosedEmptyBlock) {
    unlibsyslogngLogLevel = 7;
    setConf(base);
    SlLogRule rule = makeRule(SL_SRC_USER, 5, 0);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 9, 0), SL_FAIL);
    EXPECT_EQ(conf(), base + "\n\n#>>9>>\n#<<9<<\n");
    EXPECT_TRUE(logged("libsyslogng{sl_syslogng_addInstanceConf, 322}:Log Destination not specified by user\n"));

    setConf(base);
    rule = consoleRuleWithFilter();
    rule.destination = SL_DEST_WEB;
    rule.source = 3;
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 2, 5), SL_FAIL);
    const std::string web = fixture("web_2_5.block");
    // The source is needed only for the log statement, so what precedes it in the block is already
    // written when the bad value is met. The expected text is the golden block cut before its
    // first log statement, followed by the end marker.
    const std::string head = web.substr(0, web.find("log {"));
    EXPECT_EQ(conf(), base + head + "#<<2_5_web<<\n");
    EXPECT_TRUE(logged("libsyslogng{sl_syslogng_addInstanceConf, 373}:Log Source not specified by user\n"));
    expectDaemonAccepts();
}

// The result may not exceed 1023 bytes, so backslashes are added from the left only while room is
// left. Letters and digits stay as they are; other printable bytes, and those of a UTF-8
// character, get a backslash each. An apostrophe would end the quoted pattern and a control
// character would break the line, so both become the one-character wildcard.
TEST(FilterEscape, Table) {
    const std::string letters1023(1023, 'x');
    std::string spaced(1020, 'y');
    // Overwrites ten letters with blanks at 5, 105 and so on to 905; the length stays 1020, which
    // leaves room for exactly 3 backslashes.
    for (int i = 0; i < 10; ++i) spaced[static_cast<size_t>(i) * 100 + 5] = ' ';
    std::string spacedExpected = spaced;
    // Only the blanks at 5, 105 and 205 get a backslash; the other seven stay bare, since a blank
    // is not pattern syntax. Inserting from the back keeps the smaller positions valid.
    for (int i = 2; i >= 0; --i) spacedExpected.insert(static_cast<size_t>(i) * 100 + 5, "\\");
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"eth0: link down", "eth0\\:\\ link\\ down"},
        {"a_b.c", "a\\_b\\.c"},
        {"\\", "\\\\"},
        {"a\\ b", "a\\\\\\ b"},
        {"", ""},
        {letters1023, letters1023},
        {spaced, spacedExpected},
        {"can't open", "can.t\\ open"},
        {"a\nb\tc\x7f", "a.b.c."},
        {"\xc3\xa9", "\\\xc3\\\xa9"},
        // Out of room for backslashes: pattern syntax becomes the wildcard.
        {std::string(1018, 'y') + "( ) \\", std::string(1018, 'y') + ". . ."},
        {std::string(1021, 'y') + "*[", std::string(1021, 'y') + ".."},
        // Substituted by the daemon before parsing: never written.
        {"a`b`c", "a.b.c"},
        // Word anchors in POSIX patterns when escaped: bracketed instead.
        {"a<b>c", "a[<]b[>]c"},
        {"<", "[<]"},
        {std::string(1020, 'y') + "<", std::string(1020, 'y') + "[<]"},
        {std::string(1021, 'y') + "<>", std::string(1021, 'y') + ".."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.substr(0, 40));
        const std::string out = escaped(c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_LE(out.size(), 1023u);
    }
}

TEST_F(ConfWriterTest, FilterTextIsEscapedOnceForEveryBlockOfTheRecord) {
    SlLogRule rule = makeRule(SL_SRC_USER, SL_DEST_CONSOLE, 0);
    snprintf(rule.filterText, sizeof rule.filterText, "%s", "a\\ b");
    setConf(base);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 4, 0), SL_OK);
    rule.destination = SL_DEST_WEB;
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 4, 1), SL_OK);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 4, 2), SL_OK);
    EXPECT_STREQ(rule.filterText, "a\\ b");
    const std::string text = conf();
    size_t count = 0;
    for (size_t at = text.find("match('a\\\\\\ b')"); at != std::string::npos;
         at = text.find("match('a\\\\\\ b')", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 3u);
    expectDaemonAccepts();
}

// Written raw, the apostrophe would close the quoted pattern early and the newline would split the
// statement. Each becomes a dot, which still matches the original character.
TEST_F(ConfWriterTest, ApostropheAndNewlineInFilterKeepTheFileValid) {
    SlLogRule rule = makeRule(SL_SRC_USER, SL_DEST_CONSOLE, 0);
    snprintf(rule.filterText, sizeof rule.filterText, "%s", "can't open\nthe file");
    setConf(base);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 6, 0), SL_OK);
    EXPECT_NE(conf().find("filter f_6 { match('can.t\\ open.the\\ file'); };\n"), std::string::npos);
    expectDaemonAccepts();
}

TEST_F(ConfWriterTest, LongFilterWithPatternSyntaxKeepsTheFileValid) {
    SlLogRule rule = makeRule(SL_SRC_USER, SL_DEST_CONSOLE, 0);
    std::string text(999, 'z');
    // Adds 24 bytes, for 1023 in all. Not one backslash fits, so the brackets, repeat signs and
    // the final backslash have to be made harmless without growing the text; a bare final
    // backslash would take the closing quote with it.
    text += " (open [ } * + ? | ^ $ \\";
    ASSERT_LE(text.size(), 1023u);
    setText(rule.filterText, text.c_str());
    setConf(base);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 6, 0), SL_OK);
    expectDaemonAccepts();
}

TEST_F(ConfWriterTest, ValuesThatWouldChangeTheFileAreNeverWritten) {
    // The refusal message is built from these fields, so each case checks which parameter is
    // blamed and why, not just that the rule is refused.
    struct Case {
        const char *label;
        SlLogRule rule;
        const char *param;    // as the data model names it
        const char *value;    // its value as logged
        const char *message;  // what a change would answer
    };
    const char kLocationUnsafe[] = "Log File Location has characters that are not allowed !!";
    const char kNameUnsafe[] = "File name has characters that are not allowed !!";
    const char kIpIncorrect[] = "IP Address is incorrect !!";
    const std::string longName(256, 'n');
    // The part after /var/ has 256 bytes, one more than a single part may have, though the whole
    // path is far below the path limit.
    const std::string longPart = "/var/" + std::string(256, 'p');
    // With a name of 5 bytes, the longest path: 1004 bytes.
    const std::string location998 = "/var/" + std::string(200, 'l') + "/" + std::string(200, 'l') + "/" +
                                    std::string(200, 'l') + "/" + std::string(200, 'l') + "/" +
                                    std::string(998 - 809, 'l');
    // Leading zeros stretch a valid address to 56 + 7 = 63 bytes, the longest that is written. One
    // more zero makes 64, which is refused for its length alone.
    const std::string address63 = std::string(56, '0') + "1.2.3.4";
    const std::string address64 = "0" + address63;
    // Written as it stands, the quote would close the file name, the rest would be read as
    // statements of their own, and the # would hide what the writer puts after it on that line.
    const char *const quoted =
        "/var/log\" template(\"x\")); }; destination d_x { program(\"/bin/sh\"); }; #";
    const char *const quotedAddress =
        "1.2.3.4\" port(1)); }; destination d_y { program(\"/bin/sh\"); }; #";
    // Locations are compared by meaning, not spelling: repeated slashes and single-dot parts are
    // ignored, so //opt/brevok/./etc/sub/ counts as below /opt/brevok/etc. Location and name are
    // also judged together: /dev/ with console is /dev/console, and /dev//pts with 0 is
    // /dev/pts/0. Those two are reported against the name, although either half alone is
    // acceptable.
    const Case cases[] = {
        {"quote in location", fileRule("m", quoted, 0), "Location", quoted, kLocationUnsafe},
        {"backslash in location", fileRule("m", "/var\\log", 0), "Location", "/var\\log",
         kLocationUnsafe},
        {"newline in location", fileRule("m", "/var/log\n}", 0), "Location", "/var/log\n}",
         kLocationUnsafe},
        {"quote in name", fileRule("m\"x", "/var/log", 0), "Name", "m\"x", kNameUnsafe},
        {"slash in name", fileRule("../etc/passwd", "/var/log", 0), "Name", "../etc/passwd",
         kNameUnsafe},
        {"dot dot", fileRule("..", "/var/log", 0), "Name", "..", kNameUnsafe},
        {"empty name", fileRule("", "/var/log", 0), "Name", "", "File name required !!"},
        {"blank in name", fileRule("a b", "/var/log", 0), "Name", "a b", kNameUnsafe},
        {"address with tail", remoteRule("1.2.3.4 junk", 514), "RemoteHost", "1.2.3.4 junk",
         kIpIncorrect},
        {"address with quote", remoteRule(quotedAddress, 514), "RemoteHost", quotedAddress,
         kIpIncorrect},
        {"empty address", remoteRule("", 514), "RemoteHost", "", kIpIncorrect},
        // Values the daemon or the file system would misread.
        {"all-ones address", remoteRule("255.255.255.255", 514), "RemoteHost", "255.255.255.255",
         kIpIncorrect},
        {"port 0", remoteRule("192.0.2.1", 0), "RemotePort", "0", "Port specified is incorrect !!"},
        {"port beyond UDP", remoteRule("192.0.2.1", 65536), "RemotePort", "65536",
         "Port specified is incorrect !!"},
        {"negative size", fileRule("m", "/var/log", -1024), "MaximumSize", "-1024",
         "File size incorrect !!"},
        {"empty location", fileRule("m", "", 0), "Location", "", "Log File Location is required !!"},
        {"relative location", fileRule("m", "var/log", 0), "Location", "var/log",
         sl::kLocationRelativeMessage},
        {"the module's directory", fileRule("m", "/opt/brevok/etc", 0), "Location",
         "/opt/brevok/etc", sl::kLocationReservedMessage},
        {"below it, spelled otherwise", fileRule("m", "//opt/brevok/./etc/sub/", 0), "Location",
         "//opt/brevok/./etc/sub/", sl::kLocationReservedMessage},
        // Paths the daemon would not open, or not tell from a longer one.
        {"part after dot dot", fileRule("a.log", "/var/log/..old", 0), "Location", "/var/log/..old",
         sl::kLocationSpuriousMessage},
        {"dot dot part", fileRule("c.log", "/var/log/sub/..", 0), "Location", "/var/log/sub/..",
         sl::kLocationSpuriousMessage},
        {"part ending in dot dot", fileRule("a.log", "/var/log/x..", 0), "Location", "/var/log/x..",
         sl::kLocationSpuriousMessage},
        {"path too long", fileRule("ab.log", location998.c_str(), 0), "Location", location998.c_str(),
         sl::kPathTooLongMessage},
        {"address too long", remoteRule(address64.c_str(), 514), "RemoteHost", address64.c_str(),
         kIpIncorrect},
        {"part too long", fileRule("m", longPart.c_str(), 0), "Location", longPart.c_str(),
         sl::kLocationTooLongMessage},
        {"name too long", fileRule(longName.c_str(), "/var/log", 0), "Name", longName.c_str(),
         sl::kNameTooLongMessage},
        {"the console's device", fileRule("console", "/dev/", 0), "Name", "console",
         sl::kFileIsConsoleMessage},
        {"the telnet terminal", fileRule("0", "/dev//pts", 0), "Name", "0",
         sl::kFileIsTelnetMessage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        setConf(base);
        // Entries pile up over the cases, so without clearing, the count of one below would fail
        // from the second case on.
        log.clear();
        EXPECT_EQ(sl_syslogng_addInstanceConf(&c.rule, 8, 0), SL_FAIL);
        // Not even the markers are written. The instance therefore stays free, and a corrected
        // rule can be added later without rewriting the file.
        EXPECT_EQ(conf(), base);
        ASSERT_EQ(log.syslog().size(), 1u);
        EXPECT_EQ(log.syslog()[0].text,
                  std::string("libsyslogng{sl_syslogng_addInstanceConf, 286}:Rule 8 not written: ") +
                      c.param + " \"" + c.value + "\": " + c.message + "\n");
    }
    // Near misses are written: the module's parent directory, a name beside
    // the module's directory, the longest name, another device, the longest
    // path and address, dot parts and dots inside a part.
    const std::string longestName(255, 'n');
    // Most entries sit one step inside a limit tested above: port 65535 against 65536, a name of
    // 255 bytes against 256, an address of 63 against 64. They show that the checks refuse no more
    // than they have to.
    const SlLogRule written[] = {
        fileRule("m", "/opt/brevok", 0),          fileRule("m", "/opt/brevok/etcetera", 0),
        fileRule(longestName.c_str(), "/var/log", 0), fileRule("ttyS0", "/dev", 0),
        remoteRule("192.0.2.1", 65535), fileRule("a.log", location998.c_str(), 0),
        remoteRule(address63.c_str(), 514), fileRule("b.log", "/var/log/./", 0),
        fileRule("e.log", "/var/log/x..y", 0),
    };
    for (const SlLogRule &rule : written) {
        SCOPED_TRACE(rule.fileLocation);
        setConf(base);
        log.clear();
        EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 8, 0), SL_OK);
        // The result alone would not do, since SL_OK is also returned when a marker is found and
        // nothing is written.
        EXPECT_NE(conf(), base);
        EXPECT_TRUE(log.syslog().empty());
    }
    // Fields that the destination does not use are never looked at.
    SlLogRule console = fileRule("a\"b", "c\"d", 0);
    console.destination = SL_DEST_CONSOLE;
    snprintf(console.remoteIp, sizeof console.remoteIp, "%s", "x\"y");
    setConf(base);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&console, 8, 0), SL_OK);
    expectDaemonAccepts();
}

// An absent file is created with the base section, but an absent directory is not: the open fails,
// and this is reported before any value of the rule is looked at.
TEST_F(ConfWriterTest, OpenFailureIsReportedAndNothingWritten) {
    removeTree(scratch.etcDir());
    SlLogRule rule = makeRule(SL_SRC_USER, SL_DEST_CONSOLE, 0);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 1, 0), SL_ERR_FILE_OPEN);
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].text,
              "libsyslogng{sl_syslogng_addInstanceConf, 281}:File /opt/brevok/etc/syslog-ng.conf open failed\n");
}

// Faults: after each one the file is byte for byte the old one or the whole new one.
TEST_F(ConfWriterTest, SetConfWriteFailureKeepsTheOldFile) {
    // The old file has a block after the base section, so it differs from what a successful
    // rewrite would leave, and the comparison can tell the two apart.
    const std::string old = base + fixture("rule4_remote.block");
    setConf(old);
    {
        // 300 bytes is less than the 746 of the base section, so the write stops part way. The
        // inner scope limits only the call under test. A failed write returns the same code as a
        // failed open; only the logged text tells them apart.
        FileSizeLimit limit(300);
        EXPECT_EQ(sl_syslogng_setConf(), SL_ERR_FILE_OPEN);
    }
    EXPECT_EQ(conf(), old);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].text,
              "libsyslogng{sl_syslogng_setConf, 197}:File /opt/brevok/etc/syslog-ng.conf write failed\n");
}

// The new contents go to a second file first. When that cannot be opened, the module must give up
// rather than write straight into the configuration file, where a later failure would lose the old
// contents.
TEST_F(ConfWriterTest, SetConfWithoutTemporaryFileKeepsTheOldFile) {
    const std::string old = base + fixture("rule4_remote.block");
    setConf(old);
    makeDirs(scratch.tmpConfPath());  // a directory where the temporary file would go
    EXPECT_EQ(sl_syslogng_setConf(), SL_ERR_FILE_OPEN);
    EXPECT_EQ(conf(), old);
}

TEST_F(ConfWriterTest, AppendFailingPartWayIsUndone) {
    setConf(base);
    SlLogRule rule = fileRule("messages", "/var/log", 524288);
    {
        // Room for 40 bytes of the block: the blank lines and start marker take 9, so the marker
        // and part of the destination line can reach the file before the write fails. If they
        // stayed, the next call would take rule 3 as present and write nothing.
        FileSizeLimit limit(base.size() + 40);
        EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 3, 0), SL_ERR_FILE_OPEN);
    }
    EXPECT_EQ(conf(), base);
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].text,
              "libsyslogng{sl_syslogng_addInstanceConf, 380}:File /opt/brevok/etc/syslog-ng.conf write failed\n");
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 3, 0), SL_OK);  // nothing left behind to block it
    EXPECT_EQ(conf(), base + fixture("rule3_file.block"));
}

// The writer assembles the file in a buffer that it hands on whenever it is
// full: a file of many blocks, whose values' lengths put the buffer's end at
// every place in turn (inside a literal, a number, a value), holds exactly
// the bytes of each block written on its own, values as long as their fields
// allow included.
TEST_F(ConfWriterTest, BufferBoundariesLeaveTheBytesAsTheyAre) {
    // As long as the module takes them: a name of 255 bytes, a location of
    // 748 bytes in parts of 253, a path of 1004 bytes.
    const std::string longName(255, 'n');
    std::string longLocation;
    for (int part = 0; part < 2; ++part) longLocation += "/" + std::string(253, 'l');
    // Two parts of 254 bytes with their slashes make 508, and this one adds 240, for 748. With a
    // slash and the name that is 748 + 1 + 255 = 1004, the limit asserted below.
    longLocation += "/" + std::string(239, 'l');
    ASSERT_EQ(longLocation.size() + 1 + longName.size(), sl::kPathMax);
    std::vector<int> instances;
    // As i grows, the name goes from 5 to 64 bytes and the last directory part shrinks from 60 to
    // 1. Every third rule has a filter that needs escaping. Block lengths thus keep changing,
    // which moves the buffer's end through the text.
    for (int i = 1; i <= 60; ++i) {
        instances.push_back(i);
        framework.addInstance(FakeFramework::instancePath(i),
                              {{5, std::string(static_cast<size_t>(i), 'a') + ".log"},
                               {6, std::to_string(i)}, {8, "both"}, {9, "file"}, {12, "info"},
                               {13, i % 3 == 0 ? "x y" : ""},
                               {14, "/var/" + std::string(static_cast<size_t>(61 - i), 'd')}});
        if (i == 30) {
            // Values longer than the buffer, between the others.
            instances.push_back(1000);
            framework.addInstance(FakeFramework::instancePath(1000),
                                  {{5, longName}, {6, "0"}, {8, "user"}, {9, "file"}, {12, "warn"},
                                   {13, std::string(900, 'f')}, {14, longLocation}});
        }
    }
    // Each block alone in a file of its own.
    std::string expected = base;
    // Reads each rule back from the framework, as startup has to, writes it behind a fresh base
    // section and keeps only the bytes after that section. The number of buffer changes before a
    // block is thus different from the one in the combined file.
    for (int n : instances) {
        SlLogRule rule{};
        ASSERT_EQ(sl_syslogng_getConfigFromDb(&rule, FakeFramework::instancePath(n).c_str()), SL_OK);
        setConf(base);
        ASSERT_EQ(sl_syslogng_addInstanceConf(&rule, n, 0), SL_OK);
        expected += conf().substr(base.size());
    }
    // Both sides of the final comparison come from the writer, so a long value cut the same way in
    // both would go unnoticed. This checks the full name and path against the values put in.
    EXPECT_NE(expected.find("d_1000_" + longName + " { file(\"" + longLocation + "/" + longName + "\""),
              std::string::npos);
    // One startup writes them all through one buffer.
    makeDirs(scratch.path("/proc"));
    // The file still holds the base section and the last single block at this point. Equality
    // below therefore also shows that startup replaces the old contents. The outcome is read from
    // the request's status field.
    SlRequest start{};
    start.opFlags = SL_OP_INIT;
    sl_syslogng_handler(framework.table(), &start);
    ASSERT_EQ(start.status, SL_OK);
    EXPECT_EQ(conf(), expected);
}

}  // namespace
}  // namespace sltest
