// IPv4 address texts: what the system's parser accepts, and nothing after it.
#pragma once

namespace sl {

// True only when the whole text is an address that inet_aton accepts. The
// system parser stops at the first blank and ignores the rest, so "1.2.3.4 x"
// would pass it; such a text must never reach the configuration file.
bool isWholeIpv4(const char *text);

}  // namespace sl
