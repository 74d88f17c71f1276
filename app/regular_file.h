// A file that the service reads at start-up, opened and read as a regular
// file of bounded size: opened without blocking and checked with fstat, so a
// FIFO, a device or a directory is refused before anything is read and
// nothing blocks or grows without end. Writes nothing: each caller says what
// failed in its own words (app/config_file.h, app/password_file.h).
//
// Runs on the process's first thread, before any other thread exists.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace app {

// An open regular file; closed when destroyed. Move-only.
class RegularFile {
  public:
    RegularFile(std::string path, int fd, mode_t mode);
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // The st_mode that fstat gave when it was opened.
    mode_t mode() const { return mode_; }

  private:
    std::string path_;
    int fd_;
    mode_t mode_;
};

enum class FileFault {
    kMissing,     // nothing at the path, or a link to nothing
    kNotRegular,  // a FIFO, a socket, a device, a directory
    kUnreadable,  // open or read failed; `error` tells why
    kTooLarge,    // more than the limit; `size` tells how much
    kEmpty,       // zero bytes
};

// Why a file could not be taken.
struct FileFailure {
    FileFault fault = FileFault::kUnreadable;
    unsigned long long size = 0;  // kTooLarge: the bytes seen
    int error = 0;                // kUnreadable: the errno
};

// Opens `path` without blocking and checks it with fstat: a regular file of
// at most `largest` bytes. Nothing, with `failure` filled, otherwise.
std::optional<RegularFile> open_regular_file(const std::string& path, std::size_t largest,
                                             FileFailure& failure);

// The whole text of `file`, at most `largest` bytes. Nothing, with `failure`
// filled, when it cannot be read, has zero bytes or has grown past `largest`
// since it was opened.
std::optional<std::string> read_regular_file(const RegularFile& file, std::size_t largest,
                                             FileFailure& failure);

}  // namespace app
