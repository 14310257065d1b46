// Cutting blocks out of the configuration file through the temporary copy.
#include <cstring>
#include <string>

#include "file_size_limit.h"
#include "module_fixture.h"
#include "rules.h"

namespace sltest {
namespace {

SlLogRule ruleFor(uint32_t destination) { return makeRule(SL_SRC_KERNEL, destination, 0); }

// The two newlines before the start marker belong to the block: a removal has to take them too, or
// the comparisons with plain base text below would fail.
std::string block(const std::string &start, const std::string &end) {
    return "\n\n" + start + "\nlog {source(src); filter(f_debug); destination(console); };\n" + end + "\n";
}

class BlockRemovalTest : public ModuleTest {
protected:
    std::string base = fixture("base.conf");
    // The numbers are near misses on purpose: 1 is a prefix of 10 and of 1_5_web, so a marker
    // compared only by its beginning would cut the wrong block.
    std::string rule1 = block("#>>1>>", "#<<1<<");
    std::string rule10 = block("#>>10>>", "#<<10<<");
    std::string web15 = block("#>>1_5_web>>", "#<<1_5_web<<");
    std::string web16 = block("#>>1_6_web>>", "#<<1_6_web<<");

    // A rule that is not of the web kind is found by its instance number alone, as in "#>>1>>";
    // the last argument is 0 here.
    int32_t removeRule(int32_t n) {
        const SlLogRule rule = ruleFor(SL_DEST_REMOTE);
        return sl_syslogng_removeInstanceConf(&rule, n, 0);
    }
    // The web destination makes the module look for both numbers, so (1, 5) means the block
    // between "#>>1_5_web>>" and "#<<1_5_web<<".
    int32_t removeWeb(int32_t n, int32_t c) {
        const SlLogRule rule = ruleFor(SL_DEST_WEB);
        return sl_syslogng_removeInstanceConf(&rule, n, c);
    }
    void expectDaemonAccepts() { EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root()); }
};

TEST_F(BlockRemovalTest, WorkedExample) {
    setConf(base + fixture("removal_before.blocks"));
    EXPECT_EQ(removeRule(1), SL_OK);
    EXPECT_EQ(conf(), base + fixture("removal_after.blocks"));
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    expectDaemonAccepts();
}

TEST_F(BlockRemovalTest, OnlyTheBlockOfItsOwnKindAndNumberGoes) {
    setConf(base + rule1 + rule10 + web15 + web16);
    EXPECT_EQ(removeRule(1), SL_OK);
    EXPECT_EQ(conf(), base + rule10 + web15 + web16);
    EXPECT_EQ(removeWeb(1, 5), SL_OK);
    EXPECT_EQ(conf(), base + rule10 + web16);
    expectDaemonAccepts();

    // The reverse case: cutting web block 1_5 must leave the plain block that shares its first
    // number.
    setConf(base + rule1 + web15);
    EXPECT_EQ(removeWeb(1, 5), SL_OK);
    EXPECT_EQ(conf(), base + rule1);
}

TEST_F(BlockRemovalTest, MissingBlockRewritesTheSameBytes) {
    const std::string before = base + rule10 + web15;
    setConf(before);
    EXPECT_EQ(removeRule(1), SL_OK);
    // Connection 50 begins with the digit of the existing 1_5 block, which must not count as a
    // match. Finding nothing is still SL_OK.
    EXPECT_EQ(removeWeb(1, 50), SL_OK);
    EXPECT_EQ(conf(), before);
}

TEST_F(BlockRemovalTest, EveryBlockWithTheMarkerIsRemoved) {
    setConf(base + rule1 + rule10 + rule1);
    EXPECT_EQ(removeRule(1), SL_OK);
    EXPECT_EQ(conf(), base + rule10);
}

TEST_F(BlockRemovalTest, OnlyItsOwnEndMarkerEndsTheSkip) {
    // The end markers of 10 and 1_5_web lie inside block 1 and are cut with it; copying resumes
    // only after "#<<1<<", at "kept".
    setConf(base + "\n\n#>>1>>\n#<<10<<\n#<<1_5_web<<\nlog x;\n#<<1<<\nkept\n");
    EXPECT_EQ(removeRule(1), SL_OK);
    EXPECT_EQ(conf(), base + "kept\n");

    // With no end marker of its own, block 1 runs to the end of the file and takes the second copy
    // of block 10 with it.
    setConf(base + rule10 + "\n\n#>>1>>\nunterminated\n" + rule10);
    EXPECT_EQ(removeRule(1), SL_OK);
    EXPECT_EQ(conf(), base + rule10);
}

TEST_F(BlockRemovalTest, LongLinesAreCopiedWholeAndNeverReadAsMarkers) {
    // User text holding a marker where a 255-byte piece would begin.
    const std::string longLine = "filter f_3 { match('" + std::string(235, 'a') + "#>>1>>" +
                                 std::string(3000, 'b') + "#<<1<<" + "'); };\n";
    // The NUL is appended as a character because a string literal would end at it. The line must
    // come through whole, so the copy cannot rely on C string lengths.
    std::string withNul = "raw ";
    withNul += '\0';
    withNul += " bytes\n";
    const std::string before = base + "\n\n#>>3>>\n" + longLine + "#<<3<<\n" + withNul + rule1;
    setConf(before);
    EXPECT_EQ(removeRule(1), SL_OK);
    EXPECT_EQ(conf(), base + "\n\n#>>3>>\n" + longLine + "#<<3<<\n" + withNul);
}

// The file is read by blocks: markers that straddle or begin a block, lines
// longer than a block and a last line without a newline keep their meaning.
TEST_F(BlockRemovalTest, MarkersAtEveryPlaceAroundABlockBoundary) {
    constexpr size_t kBlock = 64 * 1024;  // the size the copy reads at a time
    // The filler line takes pad + 3 bytes and rule1 76. At the lowest pad rule1 ends 11 bytes
    // before the boundary, which then falls inside rule10; at the highest rule1 starts 43 bytes
    // after it. In between, the boundary passes over each byte of rule1.
    for (size_t pad = kBlock - 90; pad <= kBlock + 40; ++pad) {
        SCOPED_TRACE(pad);
        const std::string filler = "# " + std::string(pad, 'p') + "\n";
        // Text after the marker on the same line does not stop it from being a start.
        const std::string tail = "#>>1>> a second start without its end: cut to the end\n";
        setConf(filler + rule1 + rule10 + std::string(20000, 'q') + "\n" + tail + "end");
        ASSERT_EQ(removeRule(1), SL_OK);
        EXPECT_EQ(conf(), filler + rule10 + std::string(20000, 'q') + "\n");

        // An append sees the marker that the copy left, wherever it lies.
        const SlLogRule rule = ruleFor(SL_DEST_CONSOLE);
        // Block 10 is already there, so the append must return SL_OK and leave the bytes alone; a
        // second block would mean that it missed the marker.
        const std::string before = conf();
        ASSERT_EQ(sl_syslogng_addInstanceConf(&rule, 10, 0), SL_OK);
        EXPECT_EQ(conf(), before);
    }
}

// A marker line longer than what the reader looks at of a line's start is
// one line wherever a read ends in it: the bytes after the read's end are
// never taken for a line of their own, even when they begin like a block's
// start.
TEST_F(BlockRemovalTest, ALongMarkerLineCutByAReadStaysOneLine) {
    constexpr size_t kBlock = 64 * 1024;  // the size the copy reads at a time
    const std::string endLine = "#<<1<< " + std::string(100, 'c');
    const std::string cut = "\n\n#>>1>>\nlog {source(src); filter(f_debug); destination(console); };\n";
    // This continues the end marker's line, since endLine has no newline. Taken for a line of its
    // own, it would start a new cut that swallows rule10 and "kept".
    const std::string after = "#>>1>> not a start\n" + rule10 + "kept\n";
    const std::string head = base + "#\n" + cut;
    // endLine is 107 bytes long: 70 and 106 end the read inside it, 107 makes the next read begin
    // exactly with "#>>1>>", and 108 splits that marker after its first byte.
    for (size_t into : {size_t{70}, endLine.size() - 1, endLine.size(), endLine.size() + 1}) {
        SCOPED_TRACE(std::string("the first read ending ") + std::to_string(into) + " bytes into the line");
        // The two bytes of "#\n" in head stand for the filler's own first and last byte, so
        // endLine starts at kBlock - into. base.conf must stay small enough for this subtraction
        // not to wrap.
        const std::string filler = "#" + std::string(kBlock - head.size() - into, 'p') + "\n";
        setConf(base + filler + cut + endLine + after);
        ASSERT_EQ(removeRule(1), SL_OK);
        EXPECT_EQ(conf(), base + filler + rule10 + "kept\n");
    }
}

TEST_F(BlockRemovalTest, ModificationMovesTheBlockToTheEnd) {
    setConf(base + fixture("removal_before.blocks"));
    const SlLogRule rule = makeRule(SL_SRC_USER, SL_DEST_CONSOLE, 0);
    EXPECT_EQ(sl_syslogng_removeInstanceConf(&rule, 1, 0), SL_OK);
    EXPECT_EQ(sl_syslogng_addInstanceConf(&rule, 1, 0), SL_OK);
    const std::string moved = block("#>>1>>", "#<<1<<");
    EXPECT_EQ(conf(), base + fixture("removal_after.blocks") + moved);
    expectDaemonAccepts();
}

TEST_F(BlockRemovalTest, MissingFileIsReportedAndNoCopyMade) {
    EXPECT_EQ(removeRule(1), SL_ERR_FILE_OPEN);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    EXPECT_FALSE(fileExists(scratch.confPath()));
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].text,
              "libsyslogng{sl_syslogng_removeInstanceConf, 410}:File /opt/brevok/etc/syslog-ng.conf open failed\n");
}

TEST_F(BlockRemovalTest, TemporaryFileNotCreatableLeavesTheFile) {
    const std::string before = base + rule1;
    setConf(before);
    // A directory at the temporary path cannot be opened for writing, whatever the user's rights.
    makeDirs(scratch.tmpConfPath());
    EXPECT_EQ(removeRule(1), SL_ERR_FILE_OPEN);
    EXPECT_EQ(conf(), before);
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].text,
              "libsyslogng{sl_syslogng_removeInstanceConf, 416}:File /opt/brevok/etc/syslog-ng-tmp.conf open failed\n");
}

TEST_F(BlockRemovalTest, CopyFailingPartWayLeavesTheFile) {
    const std::string before = base + rule1 + rule10;
    setConf(before);
    {
        // The inner scope ends the limit object before the files and the log are checked.
        FileSizeLimit limit(500);
        EXPECT_EQ(removeRule(1), SL_ERR_FILE_OPEN);
    }
    EXPECT_EQ(conf(), before);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].text,
              "libsyslogng{sl_syslogng_removeInstanceConf, 434}:File /opt/brevok/etc/syslog-ng-tmp.conf write failed\n");
}

}  // namespace
}  // namespace sltest
