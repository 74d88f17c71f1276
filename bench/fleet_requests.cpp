/*
 * Sends one colour request to each controller of a fleet and finds out from the gate-sim logs when
 * each sweep began and ended. A single table ties a colour to its name in the request and to the
 * log line prefixes that show it at work. request_everywhere publishes the whole burst first and
 * only then reads the logs, through a watch the caller must have opened beforehand. The vectors of
 * the resulting Round share the index of fleet.controllers.
 */
#include "bench/fleet_requests.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace bench {

namespace {

struct ColourLines {
    Colour colour;
    const char* name;
    // "rx", then gate 1's command (address, function 6, register 0x0505) up to
    // the value of the colour.
    const char* command;
    // "tx", then gate 4's status reply (address, function 3, 2 bytes) up to
    // the status code that gate-sim answers the first command for the colour
    // with, then that of a repeated one.
    const char* first;
    const char* again;
};

// Each Colour needs a row, since lines_of dereferences its search result without a test. The
// prefixes end in a space so that they match whole bytes only.
constexpr ColourLines kReplies[] = {
    {Colour::kGreen, "green", "rx 01 06 05 05 00 01 ", "tx 04 03 02 00 02 ", "tx 04 03 02 00 03 "},
    {Colour::kYellow, "yellow", "rx 01 06 05 05 00 02 ", "tx 04 03 02 00 08 ",
     "tx 04 03 02 00 09 "},
    {Colour::kRed, "red", "rx 01 06 05 05 00 03 ", "tx 04 03 02 00 04 ", "tx 04 03 02 00 05 "},
};

const ColourLines& lines_of(Colour colour) {
    return *std::find_if(std::begin(kReplies), std::end(kReplies),
                         [colour](const ColourLines& entry) { return entry.colour == colour; });
}

bool begins_with(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

}  // namespace

const char* colour_name(Colour colour) {
    return lines_of(colour).name;
}

bool is_first_gate_command(const std::string& line, Colour colour) {
    return begins_with(line, lines_of(colour).command);
}

// For green, both "tx 04 03 02 00 02 " and "tx 04 03 02 00 03 " pass, so a gate that already
// showed the colour counts as having replied too.
bool is_last_gate_reply(const std::string& line, Colour colour) {
    const ColourLines& lines = lines_of(colour);
    return begins_with(line, lines.first) || begins_with(line, lines.again);
}

std::size_t Round::unanswered() const {
    return static_cast<std::size_t>(
        std::count_if(answered.begin(), answered.end(),
                      [](const std::optional<WallTime>& moment) { return !moment; }));
}

Round request_everywhere(const Fleet& fleet, FleetPublisher& publisher, GateLogWatch& logs,
                         Colour colour, bool retain, std::chrono::seconds patience) {
    Round round;
    for (const FleetController& controller : fleet.controllers) {
        // The pairs become a JSON object such as {"id":"X","status":"red"}.
        const std::string request =
            nlohmann::json{{"id", controller.self_id}, {"status", colour_name(colour)}}.dump();
        // Taken before the hand-over, so a time measured from it includes the library's own share.
        round.published.push_back(std::chrono::system_clock::now());
        publisher.publish(controller.control_topic, request, retain);
    }
    // The order of the two tests fixes the order of the moments: file[0] is the command to gate 1,
    // file[1] the reply of gate 4. The patience counts from the end of the burst, not from each
    // publish.
    const GateLogWatch::Moments moments = logs.first_lines(
        {[colour](const std::string& line) { return is_first_gate_command(line, colour); },
         [colour](const std::string& line) { return is_last_gate_reply(line, colour); }},
        std::chrono::system_clock::now() + patience);
    for (const std::vector<std::optional<WallTime>>& file : moments) {
        round.commanded.push_back(file[0]);
        round.answered.push_back(file[1]);
    }
    return round;
}

std::vector<std::string> gate_sim_logs(const Fleet& fleet) {
    std::vector<std::string> logs;
    for (const FleetController& controller : fleet.controllers) {
        // The order must stay that of the controllers, because a Round is matched to them by index
        // alone.
        logs.push_back(controller.gate_sim_log());
    }
    return logs;
}

}  // namespace bench
