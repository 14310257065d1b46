#include "conf_statements.h"

#include <vector>

namespace sldaemon {

namespace {
// Takes an unsigned char so that UTF-8 bytes compare as 0x80 and above and count as part of a
// word.
bool wordChar(unsigned char c) {
    return c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string("_.-+=$%~*/").find(static_cast<char>(c)) != std::string::npos;
}
}  // namespace

ConfShape shapeOf(const std::string &text) {
    ConfShape shape;
    int depth = 0;
    std::vector<std::string> head;  // words at depth 0 since the last statement
    std::string lastWord;
    bool lineStart = true;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (c == '#' || (c == '@' && lineStart && depth == 0)) {  // comment, pragma
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        lineStart = false;
        if (c == ' ' || c == '\t' || c == '\r') {  // blanks keep the word before them
            ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < text.size() && static_cast<unsigned char>(text[j]) != c) j += (c == '"' && text[j] == '\\') ? 2 : 1;
            if (j >= text.size()) shape.balanced = false;
            i = j + 1;
            lastWord.clear();
            continue;
        }
        if (wordChar(c)) {
            size_t j = i;
            while (j < text.size() && wordChar(static_cast<unsigned char>(text[j]))) ++j;
            lastWord = text.substr(i, j - i);
            if (depth == 0) head.push_back(lastWord);
            i = j;
            continue;
        }
        if (c == '(' || c == '{') {
            if (c == '(' && lastWord == "program") shape.hasProgram = true;
            if (c == '{' && depth == 0 && !head.empty()) {
                // For "destination d_1 {" the head holds both words; for "log {" it holds one, so
                // the name stays empty.
                const std::string kind = head[0];
                const std::string name = head.size() > 1 ? head[1] : "";
                ++shape.statements[{kind, name}];
                head.clear();
            }
            ++depth;
        } else if (c == ')' || c == '}') {
            // Flagged at once, because a text such as "} {" returns to depth 0 and would pass the
            // final check.
            if (--depth < 0) shape.balanced = false;
        } else if (c == ';' && depth == 0) {
            head.clear();
        }
        lastWord.clear();
        ++i;
    }
    if (depth != 0) shape.balanced = false;
    return shape;
}

}  // namespace sldaemon
