// The last lines of a file rule's file, newest last: read only from a
// regular file in a directory where the daemon writes its rules' files, and
// only when the daemon holds that very file open. Every check is made on
// what was opened, by device and inode, never on the path's text: a link in
// the last part is not followed, and a link or bind mount above it counts as
// the directory it reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "proc_scan.h"

namespace slhost {

// The one answer for a file the history does not show, whatever the reason:
// it tells nothing of a file outside the log directories, not even whether
// it exists.
inline constexpr char kHistoryRefusal[] = "history is shown only for files in the log directories";

// Bounds of one reading: the lines a reader may ask for, and the bytes read
// back from the file's end at most (a line cut by that bound is left out).
constexpr size_t kHistoryMaxLines = 5000;
constexpr size_t kHistoryMaxBytes = size_t{4} << 20;
// What `slhost tail` gives when not told how many.
constexpr long kTailLines = 20;

// The directories where the service lets the daemon write: the sandbox's
// private ones, or the machine's log directory alone (--system).
const std::vector<std::string> &historyDirs(bool sandboxed);

// Where a history may come from: the directories, and the files the daemon
// holds open now.
struct HistoryPlaces {
    std::vector<std::string> dirs;
    std::function<std::vector<FileNode>()> daemonFiles;
};

struct HistoryLine {
    std::string text;     // as the daemon wrote it, without its line end
    int64_t timeMs = 0;   // the line's own date, ms since the epoch; 0 when it has none
    bool dated = false;
    bool yearInferred = false;  // the date carries no year: the latest one that fits was taken
};

struct FileHistory {
    // "" when the lines were read; else kHistoryRefusal, or why the file
    // could not be read (it is not there yet, say).
    std::string refusal;
    std::vector<HistoryLine> lines;
    bool earlier = false;  // the file holds lines before these
    int64_t mtimeMs = 0;
    uint64_t size = 0;
};

// Up to maxLines of the file's last complete lines, read from at most
// maxBytes before its end.
FileHistory readFileHistory(const std::string &path, const HistoryPlaces &places, size_t maxLines,
                            size_t maxBytes = kHistoryMaxBytes);

}  // namespace slhost
