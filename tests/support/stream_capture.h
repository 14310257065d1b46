// Redirects standard output or standard error into a scratch file for a while.
#pragma once

#include <cstdio>
#include <string>

namespace sltest {

class StreamCapture {
public:
    // stream is stdout or stderr; its bytes go to file until stop().
    StreamCapture(FILE *stream, const std::string &file);
    ~StreamCapture() { stop(); }
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Restores the stream and returns what was written meanwhile.
    std::string stop();

private:
    FILE *stream_;
    std::string file_;
    int saved_ = -1;
};

}  // namespace sltest
