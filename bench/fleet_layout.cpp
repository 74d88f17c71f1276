/*
 * Turns the working directory of a fleet run into a Fleet value and reads the moment of the kill
 * from it. read_fleet takes the meter's login from meter.json, then walks the broker and
 * controller subdirectories in name order, reading process ids and configurations as it goes. The
 * helpers report failures as std::runtime_error naming the path concerned, so a caller can print
 * the message as it stands. Nothing is cached: a later call reads the files again.
 */
#include "bench/fleet_layout.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace bench {

namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only JSON errors are caught and given the path; the std::runtime_error of read_text already
// names it and passes through unchanged.
nlohmann::json read_json(const std::string& path) {
    try {
        return nlohmann::json::parse(read_text(path));
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

pid_t read_pid(const std::string& path) {
    std::istringstream in(read_text(path));
    pid_t pid = 0;
    // Extraction skips leading white space and ignores what follows the number, such as a newline.
    // Zero and negative values are refused because they name no single process.
    if (!(in >> pid) || pid <= 0) {
        throw std::runtime_error(path + " holds no process id");
    }
    return pid;
}

// The subdirectories of `dir` whose names begin with `prefix`, by name.
std::vector<std::string> subdirectories(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        // rfind with position 0 can match only at the start of the name, which makes it a prefix
        // test.
        if (entry.is_directory() && entry.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(entry.path().string());
        }
    }
    // directory_iterator gives no particular order. The sort compares text, so c-002 comes before
    // c-010 only because the numbers are padded with zeros.
    std::sort(found.begin(), found.end());
    return found;
}

FleetController read_controller(const std::string& dir) {
    const nlohmann::json config = read_json(dir + "/config.json");
    // A missing key or a value of the wrong type ends here; errors from read_pid are no JSON
    // exceptions and keep their own message.
    try {
        return FleetController{dir,
                               config.at("self_id").get<std::string>(),
                               config.at("control_topic").get<std::string>(),
                               config.at("mqtt_server_user").get<std::string>(),
                               config.at("mqtt_server_port").get<unsigned short>(),
                               read_pid(dir + "/service.pid"),
                               read_pid(dir + "/gate-sim.pid")};
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(dir + "/config.json: " + e.what());
    }
}

}  // namespace

Fleet read_fleet(const std::string& dir) {
    const nlohmann::json meter = read_json(dir + "/meter.json");
    Fleet fleet;
    fleet.dir = dir;
    try {
        fleet.port = meter.at("port").get<unsigned short>();
        fleet.user = meter.at("user").get<std::string>();
        fleet.password = meter.at("password").get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(dir + "/meter.json: " + e.what());
    }
    for (const std::string& broker : subdirectories(dir, "broker-")) {
        fleet.brokers.push_back(FleetBroker{broker, read_pid(broker + "/pid")});
    }
    for (const std::string& controller : subdirectories(dir, "c-")) {
        fleet.controllers.push_back(read_controller(controller));
    }
    // Later code relies on this: the restart report calls front() on the controllers without
    // testing for an empty list.
    if (fleet.brokers.empty() || fleet.controllers.empty()) {
        throw std::runtime_error(dir + " holds no broker or no controller");
    }
    return fleet;
}

WallTime read_restart_moment(const std::string& dir) {
    const std::string path = dir + "/restart-at";
    const std::optional<WallTime> moment = parse_wall_time(read_text(path));
    if (!moment) {
        throw std::runtime_error(path + " holds no moment");
    }
    return *moment;
}

}  // namespace bench
