#include "gate/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "tools/log_line.h"

namespace gate {

const char* const kStateFilePath = "state.json";

namespace {

// Throws std::runtime_error with the system's text.
void write_atomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::runtime_error(std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int failure = synced ? errno : error;
        ::unlink(temporary.c_str());
        throw std::runtime_error(std::strerror(failure));
    }
}

}  // namespace

StateFile::StateFile(std::string path) : path_(std::move(path)) {}

RequestHistory StateFile::load() {
    if (::access(path_.c_str(), F_OK) != 0) {
        return RequestHistory();  // none yet
    }
    std::ifstream file(path_);
    if (!file.is_open()) {
        tools::LogLine(std::cerr) << "state file " << path_ << " ignored: " << std::strerror(errno);
        return RequestHistory();
    }
    std::ostringstream text;
    text << file.rdbuf();
    try {
        return RequestHistory::from_state(text.str());
    } catch (const std::exception& e) {
        tools::LogLine(std::cerr) << "state file " << path_ << " ignored: " << e.what();
        return RequestHistory();
    }
}

void StateFile::save(const std::string& text) {
    try {
        write_atomically(path_, text);
    } catch (const std::exception& e) {
        tools::LogLine(std::cerr) << "state file " << path_ << " not written: " << e.what();
    }
}

}  // namespace gate
