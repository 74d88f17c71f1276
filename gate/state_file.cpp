#include "gate/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "tools/error_text.h"
#include "tools/log_line.h"
#include "tools/printable.h"

namespace gate {

const char* const kStateFilePath = "state.json";

namespace {

constexpr std::size_t kLargestStateFile = 65536;

std::runtime_error system_error(int error) {
    return std::runtime_error(tools::error_text(error));
}

// Throws std::runtime_error with the system's text. The temporary file is
// made afresh, never through a symbolic link or over a file that someone
// else has put there.
void write_atomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        throw system_error(errno);
    }
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw system_error(errno);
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
            throw system_error(error);
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int failure = synced ? errno : error;
        ::unlink(temporary.c_str());
        throw system_error(failure);
    }
}

// The whole text of the regular file at `path`: none when there is no file;
// std::runtime_error ("not a regular file", "too large (N bytes)", or the
// system's text) for anything else that cannot be read as one. A symbolic
// link is refused like any other file that is not a regular one, and nothing
// blocks (a pipe) or grows without end (a device).
std::optional<std::string> read_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw errno == ELOOP ? std::runtime_error("not a regular file") : system_error(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat seen {};
    if (::fstat(fd, &seen) != 0) {
        throw system_error(errno);
    }
    if (!S_ISREG(seen.st_mode)) {
        throw std::runtime_error("not a regular file");
    }
    if (static_cast<std::size_t>(seen.st_size) > kLargestStateFile) {
        throw std::runtime_error("too large (" + std::to_string(seen.st_size) + " bytes)");
    }
    std::string text(kLargestStateFile + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &text[done], text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw system_error(errno);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
        if (done > kLargestStateFile) {  // it grew meanwhile
            throw std::runtime_error("too large (" + std::to_string(done) + " bytes)");
        }
    }
    text.resize(done);
    return text;
}

}  // namespace

StateFile::StateFile(std::string path) : path_(std::move(path)) {}

RequestHistory StateFile::load() {
    try {
        const std::optional<std::string> text = read_regular_file(path_);
        return text ? RequestHistory::from_state(*text) : RequestHistory();
    } catch (const std::exception& e) {
        tools::LogLine(std::cerr, tools::Priority::kWarning)
            << "state file " << path_ << " ignored: " << tools::printable_parse_error(e.what());
        return RequestHistory();
    }
}

std::optional<std::string> StateFile::write(const std::string& text) {
    try {
        write_atomically(path_, text);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void tell_save(const std::string& path, SaveRetry::Line line, const std::string& reason) {
    switch (line) {
        case SaveRetry::Line::kNone:
            return;
        case SaveRetry::Line::kNotWritten:
            tools::LogLine(std::cerr, tools::Priority::kWarning)
                << "state file " << path << " not written: " << reason;
            return;
        case SaveRetry::Line::kWrittenAgain:
            tools::LogLine(std::cout) << "state file " << path << " written again";
            return;
    }
}

}  // namespace gate
