// Which rule values can stand in the configuration file without changing its
// structure. The writer refuses the others; the rule change rejects them first.
#pragma once

#include <cstddef>

#include "syslogng_params.h"

namespace sl {

// Letters and digits of ASCII, whatever locale the host process has set.
inline bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters, digits, '.', '_' and '-' only, not empty, no two dots in a row and
// no final dot: it is both the last part of the file's path and part of the
// destination's name.
bool isPlainFileName(const char *text);

// No double quote, no backslash, no control character: it stands inside a
// double-quoted string. No backtick and no '$': the path is a template.
bool isSafeFileLocation(const char *text);

// Longest file name, and longest part of a path, that the file system opens.
inline constexpr size_t kFileNameMax = SL_FILE_NAME_MAX;

// Whether a part of the path between slashes is longer than kFileNameMax.
bool hasOverlongPart(const char *text);

// Longest path text (location, slash, name) that the daemon tells apart from
// every other: it names a file destination's state "affile_dd_writers(PATH)"
// and keeps 1023 bytes of that name, so from 1005 bytes on two paths can share
// one, and it refuses the whole file.
inline constexpr size_t kPathMax = 1004;

// Longest address text of a remote rule: no spelling of an address needs
// more. (The daemon keeps 121 bytes of "ADDRESS:PORT" in the name it gives a
// UDP destination's state.)
inline constexpr size_t kAddressTextMax = 63;

// Whether the daemon calls the path that location and name join into
// spurious and never opens it: the text holds "../" or "/..", whatever parts
// it has ("/var/log/x../a.log" is one, "/var/log/x..y/a.log" is not).
bool isSpuriousPath(const char *location, const char *name);

// Whether the location is the module's own directory or lies below it, taken
// as text: a log file there would append lines to the configuration file.
bool isReservedLocation(const char *text);

// The same for a normalized path whose last part is a plain file name: its
// directory is the location.
bool isReservedPath(const char *path);

}  // namespace sl
