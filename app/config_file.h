// The configuration file on the command line, opened and read as a regular
// file of at most kLargestConfigFile bytes: a pipe, a device or a directory
// is refused before anything is read, so nothing blocks or grows without end.
// Each step writes its own line when it fails and gives nothing.
//
// Runs on the process's first thread, before any other thread exists.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace app {

constexpr std::size_t kLargestConfigFile = 1048576;

// An open configuration file; closed when destroyed. Move-only.
class ConfigFile {
  public:
    ConfigFile(std::string path, int fd);
    ConfigFile(ConfigFile&& other) noexcept;
    ConfigFile& operator=(ConfigFile&&) = delete;
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;
    ~ConfigFile();

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

  private:
    std::string path_;
    int fd_;
};

// Opens `path` (null: no argument) without blocking and checks it with
// fstat. Gives nothing, after writing its line, when there is no argument
// ("please input config file, such as config.json" on standard output), the
// path does not exist ("file not exist: PATH" on standard error), it cannot be
// opened ("can't open file PATH" on standard error), it is not a regular file
// ("config file is not a regular file: PATH" on standard error) or it holds
// more than kLargestConfigFile bytes ("config file is too large: PATH (N
// bytes, at most 1048576)" on standard error).
std::optional<ConfigFile> open_config(const char* path);

// The whole text of `file`, at most kLargestConfigFile bytes. Gives nothing,
// after writing its line, when it has zero bytes ("config file is empty!" on
// standard output), it has grown past the limit since it was opened (the
// too-large line of open_config, N being what was read) or it cannot be read
// ("can't open file PATH" on standard error).
std::optional<std::string> read_config_text(const ConfigFile& file);

}  // namespace app
