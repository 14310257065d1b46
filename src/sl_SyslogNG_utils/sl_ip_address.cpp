// The address check of the remote destination.
#include "sl_ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "syslogng.h"

namespace {

// Every character that inet_aton can consume as part of an address: decimal,
// octal and hexadecimal parts and their dots. Anything else is where it stops,
// i.e. trailing text that it would ignore after a blank.
bool isAddressChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           c == 'x' || c == 'X' || c == '.';
}

// The usual spelling, four decimal parts of at most 255 without leading zeros,
// read without the library call: every inet_aton reads it so. Anything else
// is left to inet_aton (false).
bool parseDottedDecimal(const char *text, uint32_t *hostOrder) {
    uint32_t bits = 0;
    const char *p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return false;
        unsigned digit = static_cast<unsigned char>(*p) - '0';
        if (digit > 9) return false;
        uint32_t value = digit;
        ++p;
        // After a leading zero a digit would make the part octal: not read here.
        for (int more = 0; value != 0 && more < 2; ++more, ++p) {
            digit = static_cast<unsigned char>(*p) - '0';
            if (digit > 9) break;
            value = value * 10 + digit;
        }
        if (value > 255) return false;
        bits = bits << 8 | value;
    }
    if (*p != '\0') return false;
    *hostOrder = bits;
    return true;
}

bool parseWhole(const char *text, struct in_addr *addr) {
    memset(addr, 0, sizeof *addr);
    if (text == nullptr || text[0] == '\0') return false;
    uint32_t hostOrder = 0;
    if (parseDottedDecimal(text, &hostOrder)) {
        addr->s_addr = htonl(hostOrder);
        return true;
    }
    for (const char *at = text; *at != '\0'; ++at) {
        if (!isAddressChar(static_cast<unsigned char>(*at))) return false;
    }
    return inet_aton(text, addr) != 0;
}

}  // namespace

namespace sl {

bool plainAddress(const char *text, uint32_t *bits) {
    uint32_t hostOrder = 0;
    if (!parseDottedDecimal(text, &hostOrder)) return false;
    *bits = htonl(hostOrder);
    return true;
}

bool isWholeIpv4(const char *text) {
    struct in_addr addr;
    return parseWhole(text, &addr);
}

bool hasZeroPaddedPart(const char *text) {
    for (const char *p = text; *p != '\0'; ++p) {
        if ((p == text || p[-1] == '.') && p[0] == '0' && p[1] >= '0' && p[1] <= '9') return true;
    }
    return false;
}

}  // namespace sl

int32_t sl_syslogng_CheckIpAddr(const char *text) {
    struct in_addr addr;
    if (!parseWhole(text, &addr)) return SL_FAIL;
    // The address as inet_aton stores it, network byte order; all ones reads
    // as -1 and is refused like a failure.
    int32_t bits = 0;
    static_assert(sizeof bits == sizeof addr.s_addr, "an IPv4 address is 32 bits");
    memcpy(&bits, &addr.s_addr, sizeof bits);
    return bits;
}
