// The address of a UNIX socket at a path, the one way slhost builds it.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

namespace slhost {

// False, with addr untouched, when path does not fit sun_path with its NUL.
inline bool unixAddress(const std::string &path, sockaddr_un *addr) {
    if (path.size() >= sizeof addr->sun_path) return false;
    *addr = {};
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The address as connect and bind take it.
inline const sockaddr *asSockaddr(const sockaddr_un &addr) { return reinterpret_cast<const sockaddr *>(&addr); }

}  // namespace slhost
