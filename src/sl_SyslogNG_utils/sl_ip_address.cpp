// The address check of the remote destination.
#include "sl_ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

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

bool parseWhole(const char *text, struct in_addr *addr) {
    memset(addr, 0, sizeof *addr);
    if (text == nullptr || text[0] == '\0') return false;
    for (const char *at = text; *at != '\0'; ++at) {
        if (!isAddressChar(static_cast<unsigned char>(*at))) return false;
    }
    return inet_aton(text, addr) != 0;
}

}  // namespace

namespace sl {

bool isWholeIpv4(const char *text) {
    struct in_addr addr;
    return parseWhole(text, &addr);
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
