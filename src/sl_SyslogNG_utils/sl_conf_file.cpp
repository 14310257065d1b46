#include "sl_conf_file.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sl {

void Writer::put(const char *text) {
    if (ok_) ok_ = fputs(text, out_) >= 0;
}

void Writer::putf(const char *fmt, ...) {
    if (!ok_) return;
    va_list args;
    va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    ok_ = vfprintf(out_, fmt, args) >= 0;
#pragma GCC diagnostic pop
    va_end(args);
}

bool lineStartsWith(const char *head, size_t length, const char *marker) {
    const size_t m = strlen(marker);
    return m <= length && memcmp(head, marker, m) == 0;
}

bool flushToDisk(FILE *f) { return fflush(f) == 0 && fsync(fileno(f)) == 0; }

Replacement::Replacement(const char *tmpPath, const char *targetPath)
    : tmpPath_(tmpPath), targetPath_(targetPath), file_(fopen(tmpPath, "we")) {}

Replacement::~Replacement() {
    if (!committed_) {
        file_.close();
        unlink(tmpPath_);
    }
}

bool Replacement::commit() {
    if (!file_ || !flushToDisk(file_.get())) return false;
    if (!file_.close()) return false;
    if (rename(tmpPath_, targetPath_) != 0) return false;
    committed_ = true;
    return true;
}

}  // namespace sl
