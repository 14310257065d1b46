// The values a rule change accepts, per parameter id, and what each rejection
// reports. Every case adds rule 5 from a good set of values followed by the
// values under test, so the last one decides.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "module_fixture.h"
#include "sl_rule_params.h"

namespace sltest {
namespace {

using Param = NamedParam;
using ErrorObject = NamedObject;

// A complete file rule that also holds a valid address and port. These two are checked but do not
// appear in the block; they let a case switch to the remote destination by adding just {9,
// "remote"}. Cases append to this list, and a later value for the same id replaces the earlier
// one.
const std::vector<StoredParam> kGoodValues = {{5, "app.log"},     {14, "/var/log"}, {8, "user"},
                                              {9, "file"},        {12, "info"},
                                              {10, "192.0.2.10"}, {11, "514"}};

// The block that kGoodValues alone give.
const char kGoodBlock[] = R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)";

// One row of the table. The test goes by block: a non-null pointer means the value is accepted and
// is the text expected after the base section, a null pointer means it is refused and message and
// errorId apply. The pointers own nothing, so whatever they point to has to live as long as the
// table.
struct ValueCase {
    const char *label;
    std::vector<StoredParam> values;  // after kGoodValues
    int32_t status;
    const char *block;    // accepted: the block appended to the base section
    const char *message;  // rejected: the error parameter's value ...
    uint16_t errorId;     // ... and its id, the low 16 bits of the status
};
// Lets GoogleTest show the label of a failing case in place of the struct's raw bytes.
void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.label; }

// Message and id are mere fillers here, as the test does not look at them when a block is given.
ValueCase accepted(const char *label, std::vector<StoredParam> values, const char *block) {
    return {label, std::move(values), SL_OK, block, "", 0};
}
// Leaves block null, which marks the case as refused. The value to be blamed has to stand last in
// the list, because the test takes the expected parameter name from the last entry. The case of
// the overlong path therefore lists the name first and the location second, while the case of the
// console device does it the other way round.
ValueCase rejected(const char *label, std::vector<StoredParam> values, int32_t status,
                   const char *message, uint16_t errorId) {
    return {label, std::move(values), status, nullptr, message, errorId};
}

// An empty name counts as missing and has a status and id of its own (0xFF18), apart from the
// 0xFF20 used for a name with bad content. An empty location is treated the same way.
const char kNameRequired[] = "File name required !!";
// The name goes unescaped into both a quoted path and the destination's own name, so it is held to
// a narrow set: letters, digits, dash, underscore and single dots pass, as in A-1_b.log or .a.b.c.
// A slash, blank, quote, semicolon or line break is refused, and so are a run of dots and a final
// dot.
const char kNameUnsafe[] = "File name has characters that are not allowed !!";
// Sizes are read as a leading number of kilobytes and written in bytes, so 5MB counts as 5 and
// gives 5120. The largest accepted value is 2097151, giving 2147482624; one more would be exactly
// 2^31 and no longer fit a signed 32-bit number. Zero, negative numbers and text without a leading
// number are refused with this same message.
const char kSizeIncorrect[] = "File size incorrect !!";
// The source must be exactly user, kernel or both. The comparison is case-sensitive, so Kernel
// fails, and an empty text is an unsupported value here, not a missing one.
const char kSourceWrong[] = "Source selected is wrong !!";
// As strict about case as the source: remote passes, Remote does not. Only the chosen destination
// shapes the block; console and telnet rules drop the file name and location that kGoodValues
// supply.
const char kDestUnsupported[] = "Selected destination is not supported !!";
const char kIpIncorrect[] = "IP Address is incorrect !!";
// The accepted range is 1 to 65535, and as with sizes a leading number is enough, so 514abc gives
// 514. A larger number would be cut to 16 bits by the daemon: 99999 - 65536 = 34463, a valid port
// but the wrong one, hence the refusal up front.
const char kPortIncorrect[] = "Port specified is incorrect !!";
// Only the short level names count, since the level is built into the name of a filter, such as
// f_emerg for emerg. The spelling warning is refused although it is a common word for the same
// level.
const char kLevelUnsupported[] = "Specified log level is not supported !!";
const char kLocationRequired[] = "Log File Location is required !!";
// The location stands inside a quoted string that the daemon also expands as a template. A quote,
// backslash or control character could end or distort the string, and a dollar sign or backtick
// could have something substituted. A blank is harmless there, so /srv/app logs is accepted.
const char kLocationUnsafe[] = "Log File Location has characters that are not allowed !!";

// The usual limit of a file system for one name is 255 bytes. This constant and the next sit on
// either side of it, so a limit that is off by one fails one of the two cases.
const std::string kNameOf255(255, 'n');
const std::string kNameOf256(256, 'n');
// A single part of 256 bytes is too long for a directory name although the whole path is still
// short, so this is refused for the part and not for the path.
const std::string kLongPartLocation = "/var/" + std::string(256, 'p');
// The accepted neighbour of the constant above: one byte less and the same location passes.
const std::string kLongestPartLocation = "/var/" + std::string(255, 'p');
// Put together from ordinary strings because the long part has to be inserted. The template's \n
// therefore needs a doubled backslash to come out as in the raw strings of this table.
const std::string kLongestPartBlock =
    "\n\n#>>5>>\ndestination d_5_app.log { file(\"" + kLongestPartLocation +
    "/app.log\" template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")); };\nlog {source(src); filter(f_info); "
    "destination(d_5_app.log); };\n#<<5<<\n";
// A location that leaves room for a name of 5 bytes in the longest path.
const std::string kLocationOf998 = "/var/" + std::string(200, 'l') + "/" + std::string(200, 'l') + "/" +
                                   std::string(200, 'l') + "/" + std::string(200, 'l') + "/" +
                                   std::string(998 - 809, 'l');
// Made for the longest allowed name: 749 + 1 for the slash + 255 = 1005 bytes, one over the limit
// of 1004. The cut falls inside the fourth run of letters, so the location does not end in a slash
// that would shift the count.
const std::string kLocationOf749 = kLocationOf998.substr(0, 749);
// The path here has exactly 998 + 1 + 5 = 1004 bytes with the name a.log. The name ab.log would
// make it 1005 and is the refused counterpart.
const std::string kLongestPathBlock =
    "\n\n#>>5>>\ndestination d_5_a.log { file(\"" + kLocationOf998 +
    "/a.log\" template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")); };\nlog {source(src); filter(f_info); "
    "destination(d_5_a.log); };\n#<<5<<\n";
// Hexadecimal, so that its zeros pad no part.
const std::string kAddressOf63 = "0x" + std::string(54, '0') + "1.2.3.4";
// The address has 2 + 54 + 7 = 63 characters and must come back in full: the zeros are neither
// dropped nor is the address rewritten in a shorter form.
const std::string kLongestAddressBlock =
    "\n\n#>>5>>\ndestination d_5 { udp(\"" + kAddressOf63 +
    "\" port(514)); };\nlog {source(src); filter(f_info); destination(d_5); };\n#<<5<<\n";
// Drops the 0x of the shorter address and puts 0x0 in its place: 3 + 61 = 64 characters.
const std::string kAddressOf64 = "0x0" + kAddressOf63.substr(2);  // one more zero, the same address
// The name appears three times, in the path and twice in the destination's name, so a buffer too
// short for any of them would show as cut text. The path itself has only 9 + 255 = 264 bytes and
// stays far from the path limit.
const std::string kLongestNameBlock =
    "\n\n#>>5>>\ndestination d_5_" + kNameOf255 + " { file(\"/var/log/" + kNameOf255 +
    "\" template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")); };\nlog {source(src); filter(f_info); "
    "destination(d_5_" + kNameOf255 + "); };\n#<<5<<\n";

const ValueCase kCases[] = {
    // 5: file name
    accepted("NameMessages", {{5, "messages"}}, R"(

#>>5>>
destination d_5_messages { file("/var/log/messages" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_messages); };
#<<5<<
)"),
    accepted("NameAllPlainCharacters", {{5, "A-1_b.log"}}, R"(

#>>5>>
destination d_5_A-1_b.log { file("/var/log/A-1_b.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_A-1_b.log); };
#<<5<<
)"),
    rejected("NameEmpty", {{5, ""}}, SL_ERR_MISSING_VALUE, kNameRequired, 0xFF18),
    rejected("NameWithSlash", {{5, "sub/app.log"}}, SL_ERR_INVALID_VALUE, kNameUnsafe, 0xFF20),
    rejected("NameParent", {{5, ".."}}, SL_ERR_INVALID_VALUE, kNameUnsafe, 0xFF20),
    rejected("NameDot", {{5, "."}}, SL_ERR_INVALID_VALUE, kNameUnsafe, 0xFF20),
    rejected("NameWithBlank", {{5, "app log"}}, SL_ERR_INVALID_VALUE, kNameUnsafe, 0xFF20),
    rejected("NameWithQuote", {{5, "a\"); }; destination x {"}}, SL_ERR_INVALID_VALUE, kNameUnsafe,
             0xFF20),
    rejected("NameWithSemicolon", {{5, "a;b"}}, SL_ERR_INVALID_VALUE, kNameUnsafe, 0xFF20),
    rejected("NameWithNewline", {{5, "a\nb"}}, SL_ERR_INVALID_VALUE, kNameUnsafe, 0xFF20),
    // Dot runs and a final dot break the destination's name; single dots do not.
    rejected("NameWithDotRun", {{5, "a..b"}}, SL_ERR_INVALID_VALUE, kNameUnsafe, 0xFF20),
    rejected("NameWithThreeDots", {{5, "a...b"}}, SL_ERR_INVALID_VALUE, kNameUnsafe, 0xFF20),
    rejected("NameWithFinalDot", {{5, "a."}}, SL_ERR_INVALID_VALUE, kNameUnsafe, 0xFF20),
    accepted("NameWithLeadingAndInnerDots", {{5, ".a.b.c"}}, R"(

#>>5>>
destination d_5_.a.b.c { file("/var/log/.a.b.c" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_.a.b.c); };
#<<5<<
)"),

    // 6: file size in kilobytes
    accepted("SizeTen", {{6, "10"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n") file_size_limit(10240)); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("SizeNumberBeforeUnit", {{6, "5MB"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n") file_size_limit(5120)); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("SizeBlankAndSign", {{6, "  +3"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n") file_size_limit(3072)); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("SizeLargestThatFits", {{6, "2097151"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n") file_size_limit(2147482624)); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    rejected("SizeZero", {{6, "0"}}, SL_ERR_INVALID_VALUE, kSizeIncorrect, 0xFF20),
    // The daemon would be handed file_size_limit(-1024).
    rejected("SizeNegative", {{6, "-1"}}, SL_ERR_INVALID_VALUE, kSizeIncorrect, 0xFF20),
    rejected("SizeMostNegativeThatFits", {{6, "-2097152"}}, SL_ERR_INVALID_VALUE, kSizeIncorrect,
             0xFF20),
    rejected("SizeWord", {{6, "abc"}}, SL_ERR_INVALID_VALUE, kSizeIncorrect, 0xFF20),
    rejected("SizeEmpty", {{6, ""}}, SL_ERR_INVALID_VALUE, kSizeIncorrect, 0xFF20),
    rejected("SizeJustTooLarge", {{6, "2097152"}}, SL_ERR_INVALID_VALUE, kSizeIncorrect, 0xFF20),
    rejected("SizeJustTooNegative", {{6, "-2097153"}}, SL_ERR_INVALID_VALUE, kSizeIncorrect,
             0xFF20),
    rejected("SizeBeyond32Bits", {{6, "99999999999"}}, SL_ERR_INVALID_VALUE, kSizeIncorrect,
             0xFF20),

    // Ids that set no field are passed over on any rule but the protected one.
    accepted("IdsOutsideTheTable", {{3, "1"}, {4, ""}, {15, "x"}}, kGoodBlock),

    // 7: persistent, never written
    accepted("PersistentOne", {{7, "1"}}, kGoodBlock),
    accepted("PersistentWord", {{7, "true"}}, kGoodBlock),

    // 8: source
    accepted("SourceKernel", {{8, "kernel"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(kernsrc); filter(f_kern); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("SourceBoth", {{8, "both"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_app.log); };
log {source(kernsrc); filter(f_kern); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    rejected("SourceCapital", {{8, "Kernel"}}, SL_ERR_UNSUPPORTED_VALUE, kSourceWrong, 0xFF15),
    rejected("SourceAll", {{8, "all"}}, SL_ERR_UNSUPPORTED_VALUE, kSourceWrong, 0xFF15),
    rejected("SourceEmpty", {{8, ""}}, SL_ERR_UNSUPPORTED_VALUE, kSourceWrong, 0xFF15),

    // 9: destination
    accepted("DestinationConsole", {{9, "console"}}, R"(

#>>5>>
log {source(src); filter(f_info); destination(console); };
#<<5<<
)"),
    accepted("DestinationTelnet", {{9, "telnet"}}, R"(

#>>5>>
log {source(src); filter(f_info); destination(telnet); };
#<<5<<
)"),
    accepted("DestinationRemote", {{9, "remote"}}, R"(

#>>5>>
destination d_5 { udp("192.0.2.10" port(514)); };
log {source(src); filter(f_info); destination(d_5); };
#<<5<<
)"),
    rejected("DestinationCapital", {{9, "Remote"}}, SL_ERR_UNSUPPORTED_VALUE, kDestUnsupported,
             0xFF15),
    rejected("DestinationWeb", {{9, "web"}}, SL_ERR_UNSUPPORTED_VALUE, kDestUnsupported, 0xFF15),
    rejected("DestinationEmpty", {{9, ""}}, SL_ERR_UNSUPPORTED_VALUE, kDestUnsupported, 0xFF15),

    // 10: remote address
    accepted("AddressDotted", {{9, "remote"}, {10, "10.1.2.3"}}, R"(

#>>5>>
destination d_5 { udp("10.1.2.3" port(514)); };
log {source(src); filter(f_info); destination(d_5); };
#<<5<<
)"),
    accepted("AddressShortForm", {{9, "remote"}, {10, "10.1"}}, R"(

#>>5>>
destination d_5 { udp("10.1" port(514)); };
log {source(src); filter(f_info); destination(d_5); };
#<<5<<
)"),
    rejected("AddressEmpty", {{10, ""}}, SL_ERR_INVALID_IP, kIpIncorrect, 0xFF0C),
    rejected("AddressName", {{10, "loghost.example"}}, SL_ERR_INVALID_IP, kIpIncorrect, 0xFF0C),
    rejected("AddressOutOfRange", {{10, "10.1.2.256"}}, SL_ERR_INVALID_IP, kIpIncorrect, 0xFF0C),
    rejected("AddressWithTrailingText", {{10, "1.2.3.4 x"}}, SL_ERR_INVALID_IP, kIpIncorrect,
             0xFF0C),
    rejected("AddressWithQuote", {{10, "1.2.3.4\" port(1)); };"}}, SL_ERR_INVALID_IP, kIpIncorrect,
             0xFF0C),
    // A padded part is octal to the daemon: another host than the one written.
    rejected("AddressZeroPaddedPart", {{9, "remote"}, {10, "127.0.0.010"}}, SL_ERR_INVALID_IP, kIpIncorrect,
             0xFF0C),
    rejected("AddressAllOnes", {{10, "255.255.255.255"}}, SL_ERR_INVALID_IP, kIpIncorrect, 0xFF0C),
    // No spelling of an address needs more than 63 bytes.
    accepted("AddressLongest", {{9, "remote"}, {10, kAddressOf63.c_str()}}, kLongestAddressBlock.c_str()),
    rejected("AddressOneByteTooLong", {{9, "remote"}, {10, kAddressOf64.c_str()}}, SL_ERR_INVALID_IP,
             kIpIncorrect, 0xFF0C),

    // 11: remote port
    accepted("PortLargest", {{9, "remote"}, {11, "65535"}}, R"(

#>>5>>
destination d_5 { udp("192.0.2.10" port(65535)); };
log {source(src); filter(f_info); destination(d_5); };
#<<5<<
)"),
    accepted("PortNumberBeforeText", {{9, "remote"}, {11, "514abc"}}, R"(

#>>5>>
destination d_5 { udp("192.0.2.10" port(514)); };
log {source(src); filter(f_info); destination(d_5); };
#<<5<<
)"),
    // The daemon wraps larger numbers (99999 sends to 34463).
    rejected("PortJustAboveUdpRange", {{11, "65536"}}, SL_ERR_INVALID_VALUE, kPortIncorrect, 0xFF20),
    rejected("PortWrappedByTheDaemon", {{11, "99999"}}, SL_ERR_INVALID_VALUE, kPortIncorrect,
             0xFF20),
    rejected("PortBeyond32Bits", {{11, "99999999999"}}, SL_ERR_INVALID_VALUE, kPortIncorrect,
             0xFF20),
    accepted("PortOne", {{9, "remote"}, {11, "1"}}, R"(

#>>5>>
destination d_5 { udp("192.0.2.10" port(1)); };
log {source(src); filter(f_info); destination(d_5); };
#<<5<<
)"),
    rejected("PortZero", {{11, "0"}}, SL_ERR_INVALID_VALUE, kPortIncorrect, 0xFF20),
    rejected("PortNegative", {{11, "-3"}}, SL_ERR_INVALID_VALUE, kPortIncorrect, 0xFF20),
    rejected("PortWord", {{11, "syslog"}}, SL_ERR_INVALID_VALUE, kPortIncorrect, 0xFF20),
    rejected("PortEmpty", {{11, ""}}, SL_ERR_INVALID_VALUE, kPortIncorrect, 0xFF20),

    // 12: level
    accepted("LevelDebug", {{12, "debug"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_debug); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("LevelEmerg", {{12, "emerg"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_emerg); destination(d_5_app.log); };
#<<5<<
)"),
    rejected("LevelLongWord", {{12, "warning"}}, SL_ERR_UNSUPPORTED_VALUE, kLevelUnsupported,
             0xFF15),
    rejected("LevelCapital", {{12, "Err"}}, SL_ERR_UNSUPPORTED_VALUE, kLevelUnsupported, 0xFF15),
    rejected("LevelEmpty", {{12, ""}}, SL_ERR_UNSUPPORTED_VALUE, kLevelUnsupported, 0xFF15),

    // 13: filter text, any value
    accepted("FilterText", {{13, "eth0: link down"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
filter f_5 { match('eth0\:\ link\ down'); };
log {source(src); filter(f_info); filter(f_5); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("FilterWithApostrophe", {{13, "can't open"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
filter f_5 { match('can.t\ open'); };
log {source(src); filter(f_info); filter(f_5); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("FilterWithBacktickAndAngles", {{13, "a`b <c>"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
filter f_5 { match('a.b\ [<]c[>]'); };
log {source(src); filter(f_info); filter(f_5); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("FilterEmpty", {{13, ""}}, kGoodBlock),

    // 14: file location
    accepted("LocationWithBlank", {{14, "/srv/app logs"}}, R"(

#>>5>>
destination d_5_app.log { file("/srv/app logs/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    rejected("LocationEmpty", {{14, ""}}, SL_ERR_MISSING_VALUE, kLocationRequired, 0xFF18),
    rejected("LocationRelative", {{14, "var/log"}}, SL_ERR_INVALID_VALUE,
             sl::kLocationRelativeMessage, 0xFF20),
    rejected("LocationDotRelative", {{14, "./log"}}, SL_ERR_INVALID_VALUE,
             sl::kLocationRelativeMessage, 0xFF20),
    // Log lines there would land in the configuration file.
    rejected("LocationModuleDirectory", {{14, "/opt/brevok/etc"}}, SL_ERR_INVALID_VALUE,
             sl::kLocationReservedMessage, 0xFF20),
    // Whatever the destination: the stored location outlives a change of it.
    rejected("LocationModuleDirectoryOnAConsoleRule", {{9, "console"}, {14, "/opt/brevok/etc"}},
             SL_ERR_INVALID_VALUE, sl::kLocationReservedMessage, 0xFF20),
    rejected("LocationModuleDirectoryWithSlash", {{14, "/opt/brevok/etc/"}}, SL_ERR_INVALID_VALUE,
             sl::kLocationReservedMessage, 0xFF20),
    rejected("LocationBelowModuleDirectory", {{14, "/opt/brevok/etc/logs"}}, SL_ERR_INVALID_VALUE,
             sl::kLocationReservedMessage, 0xFF20),
    rejected("LocationModuleDirectorySpelledOtherwise", {{14, "/opt//brevok/./etc/."}},
             SL_ERR_INVALID_VALUE, sl::kLocationReservedMessage, 0xFF20),
    rejected("LocationPartTooLong", {{14, kLongPartLocation.c_str()}}, SL_ERR_INVALID_VALUE,
             sl::kLocationTooLongMessage, 0xFF20),
    accepted("LocationPartLongest", {{14, kLongestPartLocation.c_str()}}, kLongestPartBlock.c_str()),
    // The daemon opens no file whose path holds "../" or "/..": judged on the
    // whole path, with the name after the location.
    rejected("LocationPartAfterDotDot", {{14, "/var/log/..old"}}, SL_ERR_INVALID_VALUE,
             sl::kLocationSpuriousMessage, 0xFF20),
    rejected("LocationDotDotPart", {{14, "/var/log/sub/.."}}, SL_ERR_INVALID_VALUE,
             sl::kLocationSpuriousMessage, 0xFF20),
    rejected("LocationDotDotPartWithSlash", {{14, "/var/log/sub/../"}}, SL_ERR_INVALID_VALUE,
             sl::kLocationSpuriousMessage, 0xFF20),
    rejected("LocationPartEndingInDotDot", {{14, "/var/log/x.."}}, SL_ERR_INVALID_VALUE,
             sl::kLocationSpuriousMessage, 0xFF20),
    rejected("LocationThreeDots", {{14, "/var/.../log"}}, SL_ERR_INVALID_VALUE,
             sl::kLocationSpuriousMessage, 0xFF20),
    accepted("LocationDotPart", {{14, "/var/log/./"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/.//app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("LocationDotsInsideAPart", {{14, "/var/log/x..y"}}, R"(

#>>5>>
destination d_5_app.log { file("/var/log/x..y/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("LocationEndingInOneDot", {{14, "/var/log/x."}, {5, ".b"}}, R"(

#>>5>>
destination d_5_.b { file("/var/log/x./.b" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_.b); };
#<<5<<
)"),
    // The daemon tells two paths apart by their first 1004 bytes.
    rejected("PathOneByteTooLong", {{5, "ab.log"}, {14, kLocationOf998.c_str()}}, SL_ERR_INVALID_VALUE,
             sl::kPathTooLongMessage, 0xFF20),
    rejected("PathOneByteTooLongWithTheLongestName", {{5, kNameOf255.c_str()}, {14, kLocationOf749.c_str()}},
             SL_ERR_INVALID_VALUE, sl::kPathTooLongMessage, 0xFF20),
    accepted("PathLongest", {{14, kLocationOf998.c_str()}, {5, "a.log"}}, kLongestPathBlock.c_str()),
    accepted("LocationModuleParent", {{14, "/opt/brevok"}}, R"(

#>>5>>
destination d_5_app.log { file("/opt/brevok/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    accepted("LocationBesideModuleDirectory", {{14, "/opt/brevok/etcetera"}}, R"(

#>>5>>
destination d_5_app.log { file("/opt/brevok/etcetera/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),
    // It may be mounted later.
    accepted("LocationNotThereYet", {{14, "/mnt/usb/not-yet"}}, R"(

#>>5>>
destination d_5_app.log { file("/mnt/usb/not-yet/app.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_app.log); };
#<<5<<
)"),

    // 5 and 14 together: the path that the file system and the base section see.
    rejected("NameTooLong", {{5, kNameOf256.c_str()}}, SL_ERR_INVALID_VALUE,
             sl::kNameTooLongMessage, 0xFF20),
    accepted("NameLongest", {{5, kNameOf255.c_str()}}, kLongestNameBlock.c_str()),
    rejected("FileIsTheConsole", {{14, "/dev"}, {5, "console"}}, SL_ERR_INVALID_VALUE,
             sl::kFileIsConsoleMessage, 0xFF20),
    rejected("FileIsTheConsoleSpelledOtherwise", {{14, "/dev//"}, {5, "console"}},
             SL_ERR_INVALID_VALUE, sl::kFileIsConsoleMessage, 0xFF20),
    rejected("FileIsTheTelnetTerminal", {{14, "/dev/pts"}, {5, "0"}}, SL_ERR_INVALID_VALUE,
             sl::kFileIsTelnetMessage, 0xFF20),
    accepted("FileIsASerialPort", {{14, "/dev"}, {5, "ttyS0"}}, R"(

#>>5>>
destination d_5_ttyS0 { file("/dev/ttyS0" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(src); filter(f_info); destination(d_5_ttyS0); };
#<<5<<
)"),
    rejected("LocationWithQuote",
             {{14, "/tmp\" template(\"x\")); }; destination d_9 { program(\"/bin/sh\"); }; #"}},
             SL_ERR_INVALID_VALUE, kLocationUnsafe, 0xFF20),
    rejected("LocationWithBackslash", {{14, "/var\\log"}}, SL_ERR_INVALID_VALUE, kLocationUnsafe,
             0xFF20),
    rejected("LocationWithNewline", {{14, "/var/log\n"}}, SL_ERR_INVALID_VALUE, kLocationUnsafe,
             0xFF20),
    rejected("LocationWithControl", {{14, "/var/\x01log"}}, SL_ERR_INVALID_VALUE, kLocationUnsafe,
             0xFF20),
    rejected("LocationWithDelete", {{14, "/var/\x7flog"}}, SL_ERR_INVALID_VALUE, kLocationUnsafe,
             0xFF20),
    // The path is a template to the daemon: nothing may be substituted in it.
    rejected("LocationWithBacktick", {{14, "/tmp/`x"}}, SL_ERR_INVALID_VALUE, kLocationUnsafe,
             0xFF20),
    rejected("LocationWithBacktickPair", {{14, "/tmp/`HOME`"}}, SL_ERR_INVALID_VALUE,
             kLocationUnsafe, 0xFF20),
    rejected("LocationWithTemplateFunction", {{14, "/tmp/$(shell id)"}}, SL_ERR_INVALID_VALUE,
             kLocationUnsafe, 0xFF20),
    rejected("LocationWithMacro", {{14, "/var/log/$HOST"}}, SL_ERR_INVALID_VALUE, kLocationUnsafe,
             0xFF20),
};

// Keeps a list and request of its own for each case, so no case sees the results of another. Only
// the table row differs between the runs.
class ModifyValidation : public ModuleTest, public ::testing::WithParamInterface<ValueCase> {
protected:
    // The list is still empty at this point. The request only holds its head, so the test can add
    // the object later without touching the request again.
    ModifyValidation() {
        request.opFlags = SL_OP_MODIFY;
        request.objList = list.head();
    }

    // Reads back the sent list, in which a refusal replaces the object's parameters by the error.
    std::vector<ErrorObject> errorList() const { return namedContents(list.head()); }

    std::string base = fixture("base.conf");
    ObjList list;
    SlRequest request{};
};

// Sends one added rule through the handler and expects one of two outcomes: the file gains exactly
// the given block and the daemon is reloaded once, or the file stays at the base section, nothing
// is reloaded and the list holds a single error.
TEST_P(ModifyValidation, AddedRuleTakesOrRefusesTheValue) {
    const ValueCase &c = GetParam();
    setConf(base);
    std::vector<StoredParam> values = kGoodValues;
    // The case's values go behind the good ones, so the id appears twice in the request and the
    // later value decides. Putting them in front would let the good value win and hide the case.
    values.insert(values.end(), c.values.begin(), c.values.end());
    std::vector<std::string> names;
    for (const StoredParam &v : values) names.push_back(paramNameOf(v.id));
    const std::string path = FakeFramework::instancePath(5);
    // An addition is built from the sent values alone. That is why no stored rule is set up and
    // why no read of the store may be recorded, whatever the outcome.
    list.add(path, OBJ_OP_ADD, values, names);

    sl_syslogng_handler(framework.table(), &request);

    EXPECT_EQ(request.status, c.status);
    // An accepted case is told by its block, not by its status, which has already been compared
    // above.
    if (c.block != nullptr) {
        EXPECT_EQ(conf(), base + c.block);
        // An ASSERT and not an EXPECT, because the lines after it index the first call and must
        // not run on an empty list.
        ASSERT_EQ(kelto().calls.size(), 1u);
        EXPECT_EQ(kelto().calls[0].kind, KeltoCall::KillAll);
        EXPECT_EQ(kelto().calls[0].text, "syslog-ng");
        EXPECT_EQ(kelto().calls[0].number, 1);
    } else {
        // Relies on each refused case listing the blamed value last. A new row that breaks this
        // order fails here even if the handler is right.
        const std::string failing = paramNameOf(values.back().id);
        // The whole list is compared, so the good parameters sent along must be gone and exactly
        // one error must be left, with the case's text and id.
        EXPECT_EQ(errorList(),
                  (std::vector<ErrorObject>{{path, {Param{failing, c.message, c.errorId}}}}));
        EXPECT_EQ(conf(), base);
        EXPECT_TRUE(kelto().calls.empty());
    }
    // Rejections reach the framework through the error list only; accepted
    // values never make the writer refuse the block.
    EXPECT_TRUE(log.syslog().empty());
    EXPECT_TRUE(framework.dbCalls.empty());
    // Done for refused cases as well, where the file has to be as loadable as it was before the
    // request.
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// The labels become test names and so have to be unique and free of blanks and punctuation. The
// prefix Modify may be shared with other suites because the suite name after it differs.
INSTANTIATE_TEST_SUITE_P(Modify, ModifyValidation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ValueCase> &tp) {
                             return std::string(tp.param.label);
                         });

}  // namespace
}  // namespace sltest
