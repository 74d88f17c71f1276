#include "app/command_options.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "app/config_loading.h"
#include "app/version.h"

namespace app {

namespace {

const char kHelp[] =
    "usage: barrier-gate CONFIG [COLOUR]\n"
    "       barrier-gate --check-config CONFIG\n"
    "       barrier-gate --help | --version\n"
    "\n"
    "Drives the road barrier gates of one serial bus (Modbus RTU) and the colour\n"
    "they show, obeying control requests from an MQTT broker.\n"
    "  CONFIG   the JSON configuration file; its keys are described in the\n"
    "           README's \"Configuration\" table (README.md in the documentation\n"
    "           directory, e.g. /usr/share/doc/barrier-gate) and in barrier-gate(8)\n"
    "  COLOUR   the initial colour on every gate: red (default), green or yellow\n"
    "  --check-config CONFIG   check the configuration and exit: nothing connects\n";

bool is(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

int check_config(const char* path) {
    std::optional<std::ifstream> file = open_config(path);
    if (!file) {
        return kUsageFailureStatus;
    }
    std::optional<std::string> text = read_config_text(*file);
    if (!text) {
        return kUsageFailureStatus;
    }
    try {
        parse_config(ConfigSource{*text, "red"});
    } catch (const std::exception& e) {
        std::cerr << "catch exception: " << e.what() << '\n';
        return kConfigFailureStatus;
    }
    std::cout << "configuration ok" << std::endl;
    return 0;
}

}  // namespace

std::optional<int> answer_option(int argc, char** argv) {
    if (argc == 2 && is(argv[1], "--version")) {
        std::cout << "barrier-gate " << kVersion << std::endl;
        return 0;
    }
    if (argc == 2 && (is(argv[1], "--help") || is(argv[1], "-h"))) {
        std::cout << kHelp << std::flush;
        return 0;
    }
    if (argc >= 2 && is(argv[1], "--check-config")) {
        return check_config(argc >= 3 ? argv[2] : nullptr);
    }
    return std::nullopt;
}

}  // namespace app
