// This program's architecture in the words an ELF header is read into
// (module_host.h): what the shim tells the host it runs on, and what the host
// matches a module's header against to load it in process. Libc only, for
// the shim.
#pragma once

namespace modulehost {

constexpr const char *hostArchitecture() {
#if defined(__mips__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ && __SIZEOF_POINTER__ == 4
    return "32-bit big-endian MIPS";
#elif defined(__x86_64__)
    return "64-bit little-endian x86-64";
#elif defined(__i386__)
    return "32-bit little-endian x86";
#elif defined(__aarch64__)
    return "64-bit little-endian AArch64";
#else
    return "unknown";
#endif
}

}  // namespace modulehost
