#include "app/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <utility>

namespace app {

namespace {

void say_not_regular(const std::string& path) {
    std::cerr << "config file is not a regular file: " << path << std::endl;
}

void say_too_large(const std::string& path, unsigned long long size) {
    std::cerr << "config file is too large: " << path << " (" << size << " bytes, at most "
              << kLargestConfigFile << ")" << std::endl;
}

void say_cannot_open(const std::string& path) {
    std::cerr << "can't open file " << path << std::endl;
}

// Why `path` could not be opened: a file of another kind that refuses to be
// opened (a socket, a directory without read permission) is named as such.
void say_open_failed(const std::string& path) {
    struct stat seen {};
    if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode)) {
        say_not_regular(path);
    } else {
        say_cannot_open(path);
    }
}

}  // namespace

ConfigFile::ConfigFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

ConfigFile::ConfigFile(ConfigFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ConfigFile::~ConfigFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<ConfigFile> open_config(const char* path) {
    if (path == nullptr) {
        std::cout << "please input config file, such as config.json" << std::endl;
        return std::nullopt;
    }
    if (::access(path, F_OK) != 0) {
        std::cerr << "file not exist: " << path << std::endl;
        return std::nullopt;
    }
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        say_open_failed(path);
        return std::nullopt;
    }
    ConfigFile file(path, fd);
    struct stat seen {};
    if (::fstat(fd, &seen) != 0) {
        say_cannot_open(path);
        return std::nullopt;
    }
    if (!S_ISREG(seen.st_mode)) {
        say_not_regular(path);
        return std::nullopt;
    }
    if (static_cast<unsigned long long>(seen.st_size) > kLargestConfigFile) {
        say_too_large(path, static_cast<unsigned long long>(seen.st_size));
        return std::nullopt;
    }
    return file;
}

std::optional<std::string> read_config_text(const ConfigFile& file) {
    // One byte more than the limit tells a file that has grown since fstat.
    // Read a piece at a time, so that the text takes memory in proportion to
    // what the file holds: a buffer of the limit's size would stay resident.
    std::string text;
    char piece[4096];
    while (text.size() <= kLargestConfigFile) {
        const std::size_t wanted = std::min(sizeof piece, kLargestConfigFile + 1 - text.size());
        const ssize_t n = ::read(file.fd(), piece, wanted);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            say_cannot_open(file.path());
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(piece, static_cast<std::size_t>(n));
    }
    if (text.size() > kLargestConfigFile) {
        say_too_large(file.path(), text.size());
        return std::nullopt;
    }
    if (text.empty()) {
        std::cout << "config file is empty!" << std::endl;
        return std::nullopt;
    }
    return text;
}

}  // namespace app
