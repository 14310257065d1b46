// The top-level statements of a syslog-ng file as the daemon's lexer cuts it:
// comments, double-quoted strings with backslash escapes, single-quoted strings
// without, and nested braces and parentheses.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace sldaemon {

struct ConfShape {
    // (kind, name) of each top-level statement with its count; log and options
    // statements have an empty name.
    std::map<std::pair<std::string, std::string>, int> statements;
    bool hasProgram = false;  // a program(...) driver anywhere
    bool balanced = true;     // every brace, parenthesis and quote closed
};

ConfShape shapeOf(const std::string &text);

}  // namespace sldaemon
