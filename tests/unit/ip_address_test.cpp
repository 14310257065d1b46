// The remote address check: whole IPv4 texts only, the address in network order.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "sl_ip_address.h"
#include "sl_rule_params.h"
#include "syslogng.h"

namespace {

// The address bytes as they stand on the wire, read as one signed number.
int32_t wire(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    int32_t bits = 0;
    memcpy(&bits, bytes, sizeof bits);
    return bits;
}

struct IpCase {
    const char *label;
    std::string text;
    bool whole;        // isWholeIpv4
    int32_t expected;  // sl_syslogng_CheckIpAddr
    // A part that is a 0 and a digit: read as octal, another host than the
    // one written, so a change refuses it (the two checks above do not).
    bool padded = false;
};

void PrintTo(const IpCase &c, std::ostream *os) { *os << c.label; }

const IpCase kCases[] = {
    {"Plain", "1.2.3.4", true, wire(1, 2, 3, 4)},
    {"Private", "192.168.1.10", true, wire(192, 168, 1, 10)},
    {"Loopback", "127.0.0.1", true, wire(127, 0, 0, 1)},
    {"AllZero", "0.0.0.0", true, 0},
    {"HighLast", "10.20.30.254", true, wire(10, 20, 30, 254)},
    {"NearlyAllOnes", "255.255.255.254", true, wire(255, 255, 255, 254)},
    // All ones is an address, yet reads as the failure value.
    {"AllOnes", "255.255.255.255", true, -1},
    // Short and numeric forms that inet_aton reads: the last part fills the rest.
    {"ThreeParts", "1.2.3", true, wire(1, 2, 0, 3)},
    {"HexFirstPart", "0x7f.1", true, wire(127, 0, 0, 1)},
    {"OctalPart", "010.0.0.1", true, wire(8, 0, 0, 1), true},
    {"OneNumber", "16909060", true, wire(1, 2, 3, 4)},
    // What follows an address makes the whole text no address.
    {"TrailingWord", "1.2.3.4 junk", false, -1},
    {"TrailingBlank", "1.2.3.4 ", false, -1},
    {"ClausesAfterQuote", "1.2.3.4\"; program(\"/bin/sh -c id\"); #", false, -1},
    {"TrailingNewline", "1.2.3.4\n", false, -1},
    {"TrailingTab", "1.2.3.4\t", false, -1},
    {"TrailingCarriageReturn", "1.2.3.4\r", false, -1},
    {"LeadingBlank", " 1.2.3.4", false, -1},
    // Not accepted by the parser at all.
    {"Empty", "", false, -1},
    {"PartTooBig", "256.1.1.1", false, -1},
    {"FiveParts", "1.2.3.4.5", false, -1},
    {"HostName", "localhost", false, -1},
    {"Ipv6", "::1", false, -1},
    {"DoubleDot", "1..2.3", false, -1},
    // Leading zeros make a part octal, however few digits follow.
    {"LeadingZeroPart", "1.02.3.4", true, wire(1, 2, 3, 4), true},
    {"OctalNine", "1.2.3.09", false, -1, true},
    {"FourDigitPart", "1.2.3.1234", false, -1},
    {"PaddedLastPart", "127.0.0.010", true, wire(127, 0, 0, 8), true},
    {"PaddedFirstPart", "0127.0.0.1", true, wire(87, 0, 0, 1), true},
    {"DoubleZeroPart", "10.00.0.1", true, wire(10, 0, 0, 1), true},
    {"PaddedShortForm", "10.01", true, wire(10, 0, 0, 1), true},
    {"PaddedOneNumber", "0100000001", true, wire(1, 0, 0, 1), true},
    // A zero alone, a hexadecimal part and a zero inside a part pad nothing.
    {"ZeroParts", "10.0.0.0", true, wire(10, 0, 0, 0)},
    {"HexZeroPadded", "0x0a.0x001.2.3", true, wire(10, 1, 2, 3)},
    {"ZeroInsidePart", "10.100.200.101", true, wire(10, 100, 200, 101)},
};

class IpAddress : public ::testing::TestWithParam<IpCase> {};

TEST_P(IpAddress, WholeAddressCheck) {
    const IpCase &c = GetParam();
    EXPECT_EQ(sl::isWholeIpv4(c.text.c_str()), c.whole) << '"' << c.text << '"';
}

TEST_P(IpAddress, AddressBitsOrFailure) {
    const IpCase &c = GetParam();
    EXPECT_EQ(sl_syslogng_CheckIpAddr(c.text.c_str()), c.expected) << '"' << c.text << '"';
}

// What a change's value check makes of the text: no address, all ones, or a
// padded part is refused; every other spelling is taken as inet_aton reads it.
TEST_P(IpAddress, ChangeRefusesNoAddressAndPaddedParts) {
    const IpCase &c = GetParam();
    EXPECT_EQ(sl::hasZeroPaddedPart(c.text.c_str()), c.padded) << '"' << c.text << '"';
    SlLogRule rule{};
    sl::copyText(rule.remoteIp, c.text.c_str());
    const sl::Refusal refused = sl::valueRefusal(rule, sl::RuleField::RemoteIp);
    EXPECT_EQ(static_cast<bool>(refused), !c.whole || c.expected == -1 || c.padded) << '"' << c.text << '"';
    if (refused) {
        EXPECT_STREQ(refused.message, "IP Address is incorrect !!");
        EXPECT_EQ(refused.code, SL_ERR_INVALID_IP);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IpAddress, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IpCase> &tp) {
                             return std::string(tp.param.label);
                         });

// What the checks must give for every text: inet_aton's reading of a text
// made of address characters only (all ones reads as the failure value).
struct InetAtonReading {
    bool whole = false;
    int32_t bits = -1;
};

InetAtonReading byInetAton(const std::string &text) {
    struct in_addr addr {};
    InetAtonReading r;
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos ||
        inet_aton(text.c_str(), &addr) == 0) {
        return r;
    }
    r.whole = true;
    memcpy(&r.bits, &addr.s_addr, sizeof r.bits);
    return r;
}

// Four-part texts from parts that lie on every edge of the plain decimal
// spelling (read by the module itself) and just past it (left to inet_aton):
// leading zeros, octal and hex parts, 255 and 256, four digits, empty parts.
TEST(IpAddressSweep, EveryFourPartTextReadsAsInetAtonReadsIt) {
    const char *const parts[] = {"0",   "00",  "1",   "9",   "10",   "99",  "100", "199", "249", "250",
                                 "255", "256", "300", "999", "1000", "007", "08",  "0x1f", "",   "1a"};
    int mismatches = 0;
    for (const char *a : parts) {
        for (const char *b : parts) {
            for (const char *c : parts) {
                for (const char *d : parts) {
                    const std::string text = std::string(a) + "." + b + "." + c + "." + d;
                    const InetAtonReading expected = byInetAton(text);
                    if (sl_syslogng_CheckIpAddr(text.c_str()) != expected.bits ||
                        sl::isWholeIpv4(text.c_str()) != expected.whole) {
                        if (++mismatches <= 10) ADD_FAILURE() << '"' << text << '"';
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(IpAddressNull, NoTextIsNoAddress) {
    EXPECT_FALSE(sl::isWholeIpv4(nullptr));
    EXPECT_EQ(sl_syslogng_CheckIpAddr(nullptr), -1);
}

}  // namespace
