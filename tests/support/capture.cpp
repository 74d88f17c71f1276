/*
 * Points a descriptor at a temporary file; the first restore() puts the original back and loads
 * the file into memory.
 */
#include "support/capture.h"

#include <unistd.h>

#include <stdexcept>

namespace testsupport {

FdCapture::FdCapture(int fd) : fd_(fd) {
    // Text buffered earlier belongs to the old target, not to the capture.
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    file_ = std::tmpfile();
    saved_ = ::dup(fd_);
    if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), fd_) < 0) {
        throw std::runtime_error("cannot capture descriptor");
    }
}

FdCapture::~FdCapture() {
    restore();
}

void FdCapture::restore() {
    if (saved_ < 0) {
        return;
    }
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    // The duplicated descriptor shares the file's offset, which the writes left at the end.
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) {
        text_.append(buf, n);
    }
    std::fclose(file_);
}

std::string FdCapture::text() {
    restore();
    return text_;
}

}  // namespace testsupport
