// File handling shared by the configuration writer: owned streams, line-start
// scanning for markers, and all-or-nothing replacement of the file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "sl_paths.h"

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
    // Takes a stream to close, when none is held.
    void adopt(FILE *f) { f_ = f; }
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

// Checked, buffered writes: the text is assembled in a buffer that goes to the
// stream whenever it is full and at flush(), one stdio call per buffer instead
// of one per piece. After the first failure nothing more is written and ok()
// is false.
class Writer {
public:
    explicit Writer(FILE *out) : out_(out) {}
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void put(const char *text, size_t n);
    void put(const char *text) { put(text, strlen(text)); }
    // Room for n bytes (at most kRoomMax) straight in the buffer, which is
    // flushed first when it has less; advance() then takes the bytes written
    // there, up to end. After a failed write the room is still there, and
    // what is put in it goes nowhere.
    static constexpr size_t kRoomMax = 4096;
    char *room(size_t n);
    void advance(const char *end) { len_ = static_cast<size_t>(end - buf_); }
    // Hands the buffered bytes to the stream; false once any write failed.
    bool flush();
    bool ok() const { return ok_; }

private:
    FILE *out_;
    size_t len_ = 0;
    bool ok_ = true;
    char buf_[kRoomMax];
};

// What to do with a line, decided from its first bytes.
enum class LineAction { Copy, Drop, Stop };

// Every marker line begins with this byte: lines that do not are never looked
// at one by one.
inline constexpr char kMarkerLead = '#';

struct LineDecision {
    LineAction line;       // the line that was looked at
    LineAction following;  // every line after it, up to the next one looked at
    // The next line too is shown whole, to watch, unless it begins with
    // kMarkerLead (then it is decided as usual).
    bool watchNext = false;
    // Blank lines right before the line that are taken back from the copy,
    // at most this many.
    unsigned char dropBlankLines = 0;
};

enum class ScanResult { Done, Stopped, ReadError, WriteError };

// Longest line start that a decision looks at; every marker is shorter.
inline constexpr size_t kLineHeadMax = 64;

// Reads in by blocks, whatever the lines' length and whatever bytes they hold
// (NUL included). At the start of every line that begins with kMarkerLead calls
// decide(head, length) with up to kLineHeadMax bytes of it; the lines before
// the first such line are copied. Lines decided Copy go to out (if out is not
// null) byte for byte. Stop ends the scan at once. A failed write to out ends
// the copy, not the scan: the file is read to its end all the same, so that
// what the decisions learn from it does not depend on the disk (WriteError).
template <typename Decide>
ScanResult scanLines(FILE *in, FILE *out, Decide &&decide);
// The same; a line that a decision asked to watch goes to watch(bytes, n,
// ended) in pieces, the last one with ended true, and is copied or dropped as
// the decision's following says; once watch returns false, what waits to be
// written is dropped and nothing more is. lead(bytes, n, final) is shown the n unread
// bytes of the buffer (final: nothing follows them in the file) before each run
// of lines that are not looked at, and names the bytes that a line must begin
// with to end the run (kMarkerLead first) and how far into bytes the run may
// go at most: a line that begins otherwise would be decided as following says,
// and leaving it undecided keeps the scan short.
struct RunLead {
    const char *lead;
    size_t limit;  // at least 1 byte and at most n is taken
};
template <typename Decide, typename Watch, typename Lead>
ScanResult scanLines(FILE *in, FILE *out, Decide &&decide, Watch &&watch, Lead &&lead);

// Whether a line beginning with head (length bytes) begins with marker.
inline bool lineStartsWith(const char *head, size_t length, const char *marker) {
    // Byte by byte: markers differ from each other within their first bytes.
    for (size_t i = 0; marker[i] != '\0'; ++i) {
        if (i == length || head[i] != marker[i]) return false;
    }
    return true;
}

// Writes a new file in the temporary path and renames it over target (both
// fixed paths, placed by FsPath): the
// target is either untouched or wholly replaced. Whatever stands at the
// temporary path (a file, a link, a FIFO) is removed and the file is made new,
// so that nothing there is followed, waited on or inherited; a directory there
// makes the replacement fail. The new file gets the mode (less write access for
// others) and owner of the old one, taken from oldFd when it is open (-1: from
// the target path), and 0644 when there is no old file, whatever the umask.
// A writer of many small pieces gets a large stream buffer; one that writes
// whole runs of a read block (an edit's copy) gets none, so that each run goes
// straight to the file instead of through one more copy.
enum class StreamBuffer : unsigned char { Large, None };

class Replacement {
public:
    Replacement(const char *tmpFixed, const char *targetFixed, int oldFd = -1,
                StreamBuffer buffering = StreamBuffer::Large);
    ~Replacement();  // removes the temporary file unless commit() succeeded
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    FILE *stream() const { return file_.get(); }
    explicit operator bool() const { return static_cast<bool>(file_); }
    // Flushes, syncs, closes, renames and syncs the directory; false when the
    // target was kept. A failed sync of the directory comes after the rename:
    // it is logged, and the target counts as replaced.
    bool commit();

private:
    const char *targetFixed_;
    FsPath tmpPath_;
    FsPath targetPath_;
    File file_;
    char *buffer_ = nullptr;  // the stream's, larger than stdio's own
};

// Opens an existing regular file for reading without waiting on whatever
// stands at the path (a FIFO, say). Null with errno set on failure; EINVAL
// for something other than a regular file.
FILE *openRegular(const char *path);

// The block buffer behind scanLines: refills keep the unread bytes, and the
// bytes to copy leave in runs as long as the buffer.
class BlockReader {
public:
    BlockReader(FILE *in, FILE *out);
    ~BlockReader();
    BlockReader(const BlockReader &) = delete;
    BlockReader &operator=(const BlockReader &) = delete;

    // Makes at least want unread bytes available unless the file ends first.
    void fill(size_t want) {
        if (!eof_ && len_ - pos_ < want) refill(want);
    }
    size_t unread() const { return len_ - pos_; }
    const char *at() const { return buf_ + pos_; }
    // Consumes n bytes; copied ones join the pending run.
    void consume(size_t n, bool copy) {
        if (copy && runLen_ != 0 && runStart_ + runLen_ == pos_) {
            runLen_ += n;  // the run goes on
            pos_ += n;
            return;
        }
        consumeApart(n, copy);
    }
    // Hands the pending run to out; after a failed write nothing more goes.
    void flushRun();
    // Forgets the pending run unwritten.
    void dropRun() { runLen_ = 0; }
    bool readError() const { return ferror(in_) != 0; }
    bool writeFailed() const { return writeFailed_; }
    // Unread bytes before the next line that begins with lead (kMarkerLead
    // first; a line cut short by the buffer's end counts), or all of them, but
    // at most limit (at least 1); the first unread byte is never such a line's
    // start.
    size_t untilMarkerLine(const char *lead, size_t limit) const;
    // Whether the unread bytes are all that is left of the file.
    bool atEnd() const { return eof_; }
    // Unread bytes up to and including the next newline, or all of them.
    size_t untilLineEnd(bool *ended) const;
    // Takes up to most blank lines that end just before the unread bytes back
    // from the pending run (none that has left already).
    void dropBlankLines(size_t most);

private:
    void refill(size_t want);
    void consumeApart(size_t n, bool copy);
#ifndef SL_READ_BLOCK
#define SL_READ_BLOCK (64 * 1024)
#endif
    static constexpr size_t kBlock = SL_READ_BLOCK;
    static_assert(kBlock > kLineHeadMax, "a block holds every line start that is decided");
    static constexpr size_t kSmallBlock = 1024;  // when no large one can be had
    // Bytes kept before the unread ones at a refill: two blank lines and the
    // end of the line before them.
    static constexpr size_t kBehind = 3;
    FILE *in_;
    FILE *out_;
    char *buf_;
    size_t size_;
    size_t pos_ = 0;
    size_t len_ = 0;
    size_t runStart_ = 0;
    size_t runLen_ = 0;
    bool eof_ = false;
    bool shifted_ = false;  // buf_[0] is no longer the file's first byte
    bool writeFailed_ = false;
    bool owned_;
    char small_[kSmallBlock];
};

template <typename Decide>
ScanResult scanLines(FILE *in, FILE *out, Decide &&decide) {
    static constexpr char kAnyMarker[] = {kMarkerLead, '\0'};
    return scanLines(in, out, decide, [](const char *, size_t, bool) { return true; },
                     [](const char *, size_t n, bool) { return RunLead{kAnyMarker, n}; });
}

template <typename Decide, typename Watch, typename Lead>
ScanResult scanLines(FILE *in, FILE *out, Decide &&decide, Watch &&watch, Lead &&lead) {
    BlockReader reader(in, out);
    LineAction following = LineAction::Copy;
    bool lineStart = true;
    bool watching = false;
    for (;;) {
        reader.fill(kLineHeadMax);
        if (reader.unread() == 0) break;
        if (watching && lineStart && reader.at()[0] != kMarkerLead) {
            watching = false;
            for (;;) {
                bool ended = false;
                const size_t n = reader.untilLineEnd(&ended);
                if (!watch(reader.at(), n, ended)) {
                    reader.dropRun();
                    out = nullptr;
                }
                reader.consume(n, following == LineAction::Copy && out != nullptr);
                if (ended) break;
                reader.fill(1);
                if (reader.unread() == 0) {  // the last line has no newline
                    if (!watch(reader.at(), 0, true)) reader.dropRun();
                    break;
                }
            }
            continue;
        }
        watching = false;
        if (!lineStart || reader.at()[0] != kMarkerLead) {
            // Lines that are never looked at go as a whole, copied or dropped.
            const RunLead run = lead(reader.at(), reader.unread(), reader.atEnd());
            const size_t n = reader.untilMarkerLine(run.lead, run.limit);
            lineStart = reader.at()[n - 1] == '\n';
            reader.consume(n, following == LineAction::Copy && out != nullptr);
            continue;
        }
        size_t headLen = reader.unread() < kLineHeadMax ? reader.unread() : kLineHeadMax;
        const void *nl = memchr(reader.at(), '\n', headLen);
        if (nl != nullptr) {
            headLen = static_cast<size_t>(static_cast<const char *>(nl) - reader.at()) + 1;
        }
        const LineDecision decision = decide(reader.at(), headLen);
        if (decision.line == LineAction::Stop) return ScanResult::Stopped;
        reader.dropBlankLines(decision.dropBlankLines);
        following = decision.following;
        watching = decision.watchNext;
        const bool copy = decision.line == LineAction::Copy && out != nullptr;
        if (nl != nullptr) {
            // The whole line was looked at (every marker line is short).
            reader.consume(headLen, copy);
        } else {
            // The rest of the line is never looked at: copied or dropped whole.
            for (;;) {
                bool ended = false;
                reader.consume(reader.untilLineEnd(&ended), copy);
                if (ended) break;
                reader.fill(1);
                if (reader.unread() == 0) break;  // the last line has no newline
            }
        }
        lineStart = true;
    }
    reader.flushRun();
    if (reader.readError()) return ScanResult::ReadError;
    return reader.writeFailed() ? ScanResult::WriteError : ScanResult::Done;
}

}  // namespace sl
