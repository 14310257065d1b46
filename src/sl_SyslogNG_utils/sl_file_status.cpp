#include "sl_file_status.h"

#include <features.h>

#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33) && defined(__mips__) && _MIPS_SIM == _ABIO32
// From 2.33 on, glibc's headers bind fstat and stat to symbols of that
// version, which an older C library on the gateway lacks, so the module
// would not load there. Every glibc still exports the entry points that the
// older headers used, at GLIBC_2.2; the headers no longer declare them, nor
// the structure version that the o32 ABI passes (_STAT_VER_LINUX).
extern "C" int __fxstat64(int version, int fd, struct stat64 *st);
extern "C" int __xstat64(int version, const char *path, struct stat64 *st);

namespace {
constexpr int kStatVersion = 3;
// The target builds with 64-bit file offsets: one layout for both structures.
static_assert(sizeof(struct stat) == sizeof(struct stat64), "struct stat is struct stat64");
}  // namespace

int sl::fileStatus(int fd, struct stat *st) {
    return __fxstat64(kStatVersion, fd, reinterpret_cast<struct stat64 *>(st));
}

int sl::pathStatus(const char *path, struct stat *st) {
    return __xstat64(kStatVersion, path, reinterpret_cast<struct stat64 *>(st));
}
#else
// Older glibc headers reach the old entry points themselves; other C
// libraries have only these.
int sl::fileStatus(int fd, struct stat *st) { return fstat(fd, st); }
int sl::pathStatus(const char *path, struct stat *st) { return stat(path, st); }
#endif
