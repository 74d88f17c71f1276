/*
 * Works out where the broker password's file lies and takes the password from its first line.
 * password_file_path only composes a path and does not touch the file system; read_password_file
 * opens, checks and reads that path through the regular-file functions. Each failure to read
 * becomes an exception built by one of the two refusal overloads, whose text names the path but
 * not the password.
 */
#include "app/password_file.h"

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "app/regular_file.h"
#include "tools/error_text.h"
#include "tools/printable.h"

namespace app {

namespace {

// Whether a component of `path` is "..".
bool has_parent_component(const std::string& path) {
    std::size_t start = 0;
    // The bound includes size() itself, so the empty component after a final slash is looked at
    // too; start then becomes size() + 1 and the loop ends. In "a/.." the second round compares
    // "..", while "a..b" is one component and passes.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// `directory` and `name` joined by one slash.
std::string joined(const std::string& directory, const std::string& name) {
    // `directory` must not be empty, since back() needs a character; the caller tests for that
    // first.
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The directory part of `path` with its slash ("/etc/barrier-gate/" for
// "/etc/barrier-gate/config.json"); empty when it names none.
std::string directory_of(const std::string& path) {
    // Keeping the slash lets the caller append a name directly: "/config.json" gives "/", and
    // "config.json" gives "", which leaves the name relative to the working directory.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::runtime_error refusal(const std::string& path, const std::string& why) {
    return std::runtime_error("mqtt_server_pwd_file " + tools::printable(path) + " " + why);
}

// Puts a FileFailure into words. kUnreadable leaves the switch for the last return, the only one
// that uses the errno.
std::runtime_error refusal(const FileFailure& failure, const std::string& path) {
    switch (failure.fault) {
        case FileFault::kMissing:
            return refusal(path, "does not exist");
        case FileFault::kNotRegular:
            return refusal(path, "is not a regular file");
        case FileFault::kTooLarge:
            return refusal(path, "is too large (" + std::to_string(failure.size) +
                                     " bytes, at most " + std::to_string(kLargestPasswordFile) +
                                     ")");
        case FileFault::kEmpty:
            return refusal(path, "is empty");
        case FileFault::kUnreadable:
            break;
    }
    return refusal(path, "cannot be read: " + tools::error_text(failure.error));
}

// The first line of `text` without its line end.
std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    // The line is shorter than the text only when a "\n" was found, so "pw\r\n" gives "pw" but
    // "pw\r" keeps its carriage return.
    if (line.size() < text.size() && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::string password_file_path(const std::string& configured, const std::string& config_path,
                               const char* credentials_directory) {
    // Tested before anything else, so an absolute path with ".." is refused as well.
    if (has_parent_component(configured)) {
        throw std::invalid_argument("mqtt_server_pwd_file must not contain ..");
    }
    if (!configured.empty() && configured.front() == '/') {
        return configured;
    }
    if (credentials_directory != nullptr && *credentials_directory != '\0') {
        return joined(credentials_directory, configured);
    }
    return directory_of(config_path) + configured;
}

std::string read_password_file(const std::string& path) {
    FileFailure failure;
    const std::optional<RegularFile> file = open_regular_file(path, kLargestPasswordFile, failure);
    if (!file) {
        throw refusal(failure, path);
    }
    // The mode comes from the descriptor already open, so it belongs to the very file that is read
    // next. 0640 passes; 0644 is refused before any byte is read.
    if ((file->mode() & S_IROTH) != 0) {
        throw refusal(path, "is readable by others");
    }
    // The limit is given again because the file may have grown since it was opened.
    const std::optional<std::string> text = read_regular_file(*file, kLargestPasswordFile, failure);
    if (!text) {
        throw refusal(failure, path);
    }
    std::string password = first_line(*text);
    // A file that holds only "\r\n" ends here too, as its line end is already gone.
    if (password.empty()) {
        throw refusal(path, "starts with an empty line");
    }
    // The library takes the password as a C string: it would end there.
    if (password.find('\0') != std::string::npos) {
        throw refusal(path, "holds a NUL byte");
    }
    return password;
}

}  // namespace app
