/*
 * Takes the configuration file in two steps: opening gives a checked file object, and reading
 * takes the text from that same object. Both pass the size limit to the regular-file functions and
 * turn the fault these report into one line before giving back nothing, so a caller only has to
 * stop.
 */
#include "app/config_file.h"

#include <iostream>

#include "tools/log_line.h"

namespace app {

namespace {

// The line of `failure` of the file at `path`.
void say(const FileFailure& failure, const std::string& path) {
    // With no default case, a compiler can point out a FileFault that has no line here; such a
    // fault would otherwise pass in silence.
    switch (failure.fault) {
        case FileFault::kMissing:
            tools::LogLine(std::cerr, tools::Priority::kError) << "file not exist: " << path;
            return;
        case FileFault::kNotRegular:
            tools::LogLine(std::cerr, tools::Priority::kError)
                << "config file is not a regular file: " << path;
            return;
        case FileFault::kUnreadable:
            tools::LogLine(std::cerr, tools::Priority::kError) << "can't open file " << path;
            return;
        case FileFault::kTooLarge:
            tools::LogLine(std::cerr, tools::Priority::kError)
                << "config file is too large: " << path << " (" << failure.size
                << " bytes, at most " << kLargestConfigFile << ")";
            return;
        case FileFault::kEmpty:
            tools::LogLine(std::cout, tools::Priority::kError) << "config file is empty!";
            return;
    }
}

}  // namespace

std::optional<RegularFile> open_config(const char* path) {
    // Tested first because say takes the path as a std::string, which cannot be built from null.
    if (path == nullptr) {
        tools::LogLine(std::cout, tools::Priority::kError)
            << "please input config file, such as config.json";
        return std::nullopt;
    }
    FileFailure failure;
    std::optional<RegularFile> file = open_regular_file(path, kLargestConfigFile, failure);
    if (!file) {
        say(failure, path);
    }
    return file;
}

std::optional<std::string> read_config_text(const RegularFile& file) {
    FileFailure failure;
    std::optional<std::string> text = read_regular_file(file, kLargestConfigFile, failure);
    if (!text) {
        say(failure, file.path());
    }
    return text;
}

}  // namespace app
