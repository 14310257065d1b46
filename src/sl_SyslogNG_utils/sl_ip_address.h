// IPv4 address texts: what the system's parser accepts, and nothing after it.
#pragma once

#include <cstdint>

namespace sl {

// The usual spelling alone, four decimal parts of at most 255 without leading
// zeros, read as every inet_aton reads it: its 32 bits as inet_aton stores
// them. False for any other text, whatever inet_aton makes of it.
bool plainAddress(const char *text, uint32_t *bits);

// True only when the whole text is an address that inet_aton accepts. The
// system parser stops at the first blank and ignores the rest, so "1.2.3.4 x"
// would pass it; such a text must never reach the configuration file.
bool isWholeIpv4(const char *text);

// True when a part of the text is a 0 followed by a digit: inet_aton (and the
// daemon) read that part as octal, while whoever padded it meant decimal, so
// the address names another host than the one written ("127.0.0.010" is
// 127.0.0.8). A hexadecimal part ("0x1f") is no padding.
bool hasZeroPaddedPart(const char *text);

}  // namespace sl
