/*
 * Points the descriptor under a stdio stream at a file and later restores it from a duplicate.
 */
#include "stream_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "files.h"

namespace sltest {

StreamCapture::StreamCapture(FILE *stream, const std::string &file) : stream_(stream), file_(file) {
    // Text buffered earlier must reach the old target, not the file.
    fflush(stream_);
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + file_);
    saved_ = dup(fileno(stream_));
    dup2(fd, fileno(stream_));
    close(fd);
}

std::string StreamCapture::stop() {
    if (saved_ >= 0) {
        fflush(stream_);
        dup2(saved_, fileno(stream_));
        close(saved_);
        // A later stop(), such as the destructor's, then only rereads the file.
        saved_ = -1;
    }
    return readFile(file_);
}

}  // namespace sltest
