// fstat and stat, bound to entry points that the gateway's C library has.
#pragma once

#include <sys/stat.h>

namespace sl {

int fileStatus(int fd, struct stat *st);
int pathStatus(const char *path, struct stat *st);

}  // namespace sl
