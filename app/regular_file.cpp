#include "app/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace app {

namespace {

// Why `path` could not be opened: a file of another kind that refuses to be
// opened (a socket, a directory without read permission) is named as such.
FileFailure open_failure(const std::string& path, int error) {
    struct stat seen {};
    if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode)) {
        return {FileFault::kNotRegular, 0, 0};
    }
    return {FileFault::kUnreadable, 0, error};
}

}  // namespace

RegularFile::RegularFile(std::string path, int fd, mode_t mode)
    : path_(std::move(path)), fd_(fd), mode_(mode) {}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), mode_(other.mode_) {}

RegularFile::~RegularFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<RegularFile> open_regular_file(const std::string& path, std::size_t largest,
                                             FileFailure& failure) {
    if (::access(path.c_str(), F_OK) != 0) {
        failure = {FileFault::kMissing, 0, 0};
        return std::nullopt;
    }
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = open_failure(path, errno);
        return std::nullopt;
    }
    struct stat seen {};
    if (::fstat(fd, &seen) != 0) {
        failure = {FileFault::kUnreadable, 0, errno};
        ::close(fd);
        return std::nullopt;
    }
    RegularFile file(path, fd, seen.st_mode);
    if (!S_ISREG(seen.st_mode)) {
        failure = {FileFault::kNotRegular, 0, 0};
        return std::nullopt;
    }
    const auto size = static_cast<unsigned long long>(seen.st_size);
    if (size > largest) {
        failure = {FileFault::kTooLarge, size, 0};
        return std::nullopt;
    }
    return file;
}

std::optional<std::string> read_regular_file(const RegularFile& file, std::size_t largest,
                                             FileFailure& failure) {
    // One byte more than the limit tells a file that has grown since fstat.
    // Read a piece at a time, so that the text takes memory in proportion to
    // what the file holds: a buffer of the limit's size (1 MiB for the
    // configuration) would stay resident for the life of the service.
    std::string text;
    char piece[4096];
    while (text.size() <= largest) {
        const std::size_t wanted = std::min(sizeof piece, largest + 1 - text.size());
        const ssize_t n = ::read(file.fd(), piece, wanted);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            failure = {FileFault::kUnreadable, 0, errno};
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(piece, static_cast<std::size_t>(n));
    }
    const std::size_t done = text.size();
    if (done > largest) {
        failure = {FileFault::kTooLarge, done, 0};
        return std::nullopt;
    }
    if (done == 0) {
        failure = {FileFault::kEmpty, 0, 0};
        return std::nullopt;
    }
    return text;
}

}  // namespace app
