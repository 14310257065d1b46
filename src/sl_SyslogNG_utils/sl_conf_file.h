// File handling shared by the configuration writer: owned streams, line-start
// scanning for markers, and all-or-nothing replacement of the file.
#pragma once

#include <cstddef>
#include <cstdio>

namespace sl {

// Closes the stream when the scope ends, unless it was closed explicitly.
class File {
public:
    File() = default;
    explicit File(FILE *f) : f_(f) {}
    ~File() {
        if (f_ != nullptr) fclose(f_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    FILE *get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    // Closes now; false when buffered data could not be written.
    bool close() {
        FILE *f = f_;
        f_ = nullptr;
        return f == nullptr || fclose(f) == 0;
    }

private:
    FILE *f_ = nullptr;
};

// Checked writes: after the first failure nothing more is written and ok() is false.
class Writer {
public:
    explicit Writer(FILE *out) : out_(out) {}
    void put(const char *text);
    void putf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Records the result of a write made elsewhere (negative on failure).
    void check(int result) { ok_ = ok_ && result >= 0; }
    bool ok() const { return ok_; }
    FILE *stream() const { return out_; }

private:
    FILE *out_;
    bool ok_ = true;
};

// What to do with a line, decided from its first bytes.
enum class LineAction { Copy, Drop, Stop };

enum class ScanResult { Done, Stopped, ReadError, WriteError };

// Longest line start that a decision looks at; every marker is shorter.
inline constexpr size_t kLineHeadMax = 64;

// Reads in line by line, whatever the lines' length. At the start of every
// line calls decide(head, length) with up to kLineHeadMax bytes of it; copies
// the lines decided Copy to out (if out is not null), byte for byte.
template <typename Decide>
ScanResult scanLines(FILE *in, FILE *out, Decide &&decide);

// Whether a line beginning with head (length bytes) begins with marker.
bool lineStartsWith(const char *head, size_t length, const char *marker);

// Writes a new file in the temporary path and renames it over target: the
// target is either untouched or wholly replaced.
class Replacement {
public:
    Replacement(const char *tmpPath, const char *targetPath);
    ~Replacement();  // removes the temporary file unless commit() succeeded
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    FILE *stream() const { return file_.get(); }
    explicit operator bool() const { return static_cast<bool>(file_); }
    // Flushes, syncs, closes and renames; false on any failure.
    bool commit();

private:
    const char *tmpPath_;
    const char *targetPath_;
    File file_;
    bool committed_ = false;
};

// Flushes the stream and its data to storage.
bool flushToDisk(FILE *f);

template <typename Decide>
ScanResult scanLines(FILE *in, FILE *out, Decide &&decide) {
    char head[kLineHeadMax];
    for (;;) {
        size_t n = 0;
        int c = 0;
        while (n < sizeof head && (c = getc(in)) != EOF) {
            head[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        if (n == 0) break;
        const LineAction action = decide(static_cast<const char *>(head), n);
        if (action == LineAction::Stop) return ScanResult::Stopped;
        const bool copy = action == LineAction::Copy && out != nullptr;
        if (copy && fwrite(head, 1, n, out) != n) return ScanResult::WriteError;
        if (head[n - 1] != '\n' && c != EOF) {
            // The rest of a long line: never looked at, copied or dropped whole.
            while ((c = getc(in)) != EOF) {
                if (copy && putc(c, out) == EOF) return ScanResult::WriteError;
                if (c == '\n') break;
            }
        }
    }
    return ferror(in) ? ScanResult::ReadError : ScanResult::Done;
}

}  // namespace sl
