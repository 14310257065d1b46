#include "sl_conf_file.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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

BlockReader::BlockReader(FILE *in, FILE *out)
    : in_(in), out_(out), buf_(static_cast<char *>(malloc(kBlock))), size_(kBlock), owned_(true) {
    if (buf_ == nullptr) {
        buf_ = small_;
        size_ = sizeof small_;
        owned_ = false;
    }
}

BlockReader::~BlockReader() {
    if (owned_) free(buf_);
}

bool BlockReader::flushRun() {
    if (runLen_ == 0) return true;
    const bool ok = fwrite(buf_ + runStart_, 1, runLen_, out_) == runLen_;
    runLen_ = 0;
    return ok;
}

bool BlockReader::consume(size_t n, bool copy) {
    if (copy) {
        if (runLen_ != 0 && runStart_ + runLen_ != pos_ && !flushRun()) return false;
        if (runLen_ == 0) runStart_ = pos_;
        runLen_ += n;
    } else if (!flushRun()) {
        return false;
    }
    pos_ += n;
    return true;
}

bool BlockReader::fill(size_t want) {
    if (eof_ || len_ - pos_ >= want) return true;
    // The pending run points into the buffer: it leaves before bytes move.
    if (!flushRun()) return false;
    memmove(buf_, buf_ + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    while (!eof_ && len_ < want) {
        const size_t got = fread(buf_ + len_, 1, size_ - len_, in_);
        len_ += got;
        if (got == 0) eof_ = true;
    }
    return true;
}

size_t BlockReader::untilMarkerLine() const {
    for (size_t from = pos_ + 1; from < len_;) {
        const void *found = memchr(buf_ + from, kMarkerLead, len_ - from);
        if (found == nullptr) break;
        const size_t at = static_cast<size_t>(static_cast<const char *>(found) - buf_);
        if (buf_[at - 1] == '\n') return at - pos_;
        from = at + 1;
    }
    return len_ - pos_;
}

size_t BlockReader::untilLineEnd(bool *ended) const {
    const void *nl = memchr(buf_ + pos_, '\n', len_ - pos_);
    *ended = nl != nullptr;
    return nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - buf_) + 1 - pos_
                         : len_ - pos_;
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
