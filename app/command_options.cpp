#include "app/command_options.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include "app/check_refusal.h"
#include "app/config_file.h"
#include "app/config_load.h"
#include "app/config_loading.h"
#include "app/known_keys.h"
#include "tools/log_line.h"
#include "tools/version.h"

namespace app {

namespace {

const char kHelp[] =
    "usage: barrier-gate CONFIG [COLOUR]\n"
    "       barrier-gate --check-config CONFIG\n"
    "       barrier-gate --help | --version\n"
    "\n"
    "Drives the road barrier gates of one serial bus (Modbus RTU) and the colour\n"
    "they show, obeying control requests from an MQTT broker.\n"
    "  CONFIG   the JSON configuration file, a regular file of at most 1048576\n"
    "           bytes; its keys are described in the README's \"Configuration\"\n"
    "           table (README.md in the documentation directory, e.g.\n"
    "           /usr/share/doc/barrier-gate) and in barrier-gate(8)\n"
    "  COLOUR   the initial colour on every gate: red (default), green or yellow\n"
    "  --check-config CONFIG   check the configuration and exit: nothing connects;\n"
    "           a refusal names its key or gate entry (\"KEY: \", \"KEY is missing\",\n"
    "           \"barrier_num_map entry N\"), and a warning on standard error (a\n"
    "           start writes it too) names each unknown key (with the nearest\n"
    "           known one), each key given twice and each gate id listed twice\n"
    "\n"
    "Topics: report_topic and control_topic must not be empty (an empty\n"
    "availability_topic, gate_status_topic or health_topic is not set); no topic\n"
    "may contain +, # or a NUL byte; no two of control_topic, report_topic,\n"
    "availability_topic, health_topic and gate_status_topic/N for each gate N may\n"
    "be equal.\n"
    "\n"
    "Configuration keys (an optional key that is missing or null takes its default):\n";

// One line for each known key, in reading order: its name, its type, its
// range and its default.
std::string key_list() {
    // The longest name sets the column of the types: mqtt_server_pwd_file has 20 characters, so
    // the types start 22 after the indent.
    std::size_t width = 0;
    for (const KnownKey& key : known_keys()) {
        width = std::max(width, std::strlen(key.name));
    }
    std::ostringstream list;
    for (const KnownKey& key : known_keys()) {
        // setw holds only for the next item, so the name must follow it directly.
        list << "  " << std::left << std::setw(static_cast<int>(width + 2)) << key.name
             << type_name(key.type);
        // An empty range takes its comma with it: the line of uart reads "string, required".
        if (*key.range != '\0') {
            list << ", " << key.range;
        }
        list << ", " << default_phrase(key) << '\n';
    }
    return list.str();
}

bool is(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

int refuse(const std::string& what) {
    tools::LogLine(std::cerr, tools::Priority::kError) << "catch exception: " << what;
    return kConfigFailureStatus;
}

int check_config(const char* path) {
    const std::optional<RegularFile> file = open_config(path);
    if (!file) {
        return kUsageFailureStatus;
    }
    const std::optional<std::string> text = read_config_text(*file);
    if (!text) {
        return kUsageFailureStatus;
    }
    LoadingStop stop;
    try {
        load_config({*text, "red", path}, &stop);
    } catch (const std::exception& e) {
        return refuse(check_refusal(stop, e));
    }
    tools::LogLine(std::cout) << "configuration ok";
    return 0;
}

}  // namespace

std::optional<int> answer_option(int argc, char** argv) {
    if (argc == 2 && is(argv[1], "--version")) {
        tools::LogLine(std::cout) << "barrier-gate " << tools::kVersion;
        return 0;
    }
    if (argc == 2 && (is(argv[1], "--help") || is(argv[1], "-h"))) {
        tools::write_lines(std::cout, kHelp + key_list());
        return 0;
    }
    if (argc >= 2 && is(argv[1], "--check-config")) {
        return check_config(argc >= 3 ? argv[2] : nullptr);
    }
    return std::nullopt;
}

}  // namespace app
