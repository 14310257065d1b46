// What the host writes for others to read: text for a terminal, and JSON.
#include <gtest/gtest.h>

#include <string>

#include "json.h"
#include "terminal_text.h"

namespace {

using slhost::Newlines;

TEST(TerminalText, ControlBytesAreEscapedAsJournalctlDoesTabsAndUtf8Stay) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"tab\tkept", "tab\tkept"},
        {"two\nlines\n", "two\nlines\n"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},   // the OSC that sets a window title
        {"\x1b[2J\r", "\\x1b[2J\\x0d"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
        {"c1 \xc2\x9b" "31m", "c1 \\xc2\\x9b31m"},     // U+009B, the one-byte CSI, in UTF-8
        {"raw \x9b" "31m", "raw \\x9b31m"},             // and as a lone byte
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
    };
    for (const Case &c : cases) EXPECT_EQ(slhost::terminalSafe(c.in), c.out) << c.out;
    // One message, one line.
    EXPECT_EQ(slhost::terminalSafe("a\nforged line\ttab", Newlines::kEscape), "a\\x0aforged line\ttab");
    // Escaped text stays as it is when escaped again.
    for (const Case &c : cases) EXPECT_EQ(slhost::terminalSafe(c.out), c.out);
}

TEST(JsonText, EveryControlIsAnEscapeAndEveryTextReadsBack) {
    struct Case {
        std::string in;
        std::string written;  // between the quotes
        std::string readBack;
    };
    const Case cases[] = {
        {"quote \" backslash \\", "quote \\\" backslash \\\\", "quote \" backslash \\"},
        {"\x1b]0;t\x07", "\\u001b]0;t\\u0007", "\x1b]0;t\x07"},
        {std::string("a\0b", 3), "a\\u0000b", std::string("a\0b", 3)},
        {"\t\n\r", "\\t\\n\\r", "\t\n\r"},
        {"del\x7f", "del\\u007f", "del\x7f"},
        {"csi \xc2\x9b", "csi \\u009b", "csi \xc2\x9b"},
        // The C1 range's ends, and the letters just past it.
        {"\xc2\x80|\xc2\x9f", "\\u0080|\\u009f", "\xc2\x80|\xc2\x9f"},
        {"nbsp \xc2\xa0 \xc2\xbf", "nbsp \xc2\xa0 \xc2\xbf", "nbsp \xc2\xa0 \xc2\xbf"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        // Bytes that are no UTF-8 cannot be JSON: each becomes U+FFFD.
        {"bad \xff", "bad \xef\xbf\xbd", "bad \xef\xbf\xbd"},
    };
    for (const Case &c : cases) {
        const std::string text = slhost::jsonText(slhost::Json(c.in));
        EXPECT_EQ(text, "\"" + c.written + "\"");
        const slhost::Json back = slhost::parseJson(text);
        ASSERT_FALSE(back.is_discarded()) << text;
        EXPECT_EQ(back.get<std::string>(), c.readBack);
        // Safe on a terminal as it is.
        EXPECT_EQ(slhost::terminalSafe(text), text);
    }
    // Keys keep their order.
    EXPECT_EQ(slhost::jsonText(slhost::Json{{"z", 1}, {"a", {{"m", true}}}}), "{\"z\":1,\"a\":{\"m\":true}}");
    EXPECT_TRUE(slhost::parseJson("{\"cut\":").is_discarded());
}

}  // namespace
