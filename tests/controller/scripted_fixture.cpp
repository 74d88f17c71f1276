/*
 * Drives a controller through simulated time: build ties it to the environment of world_, request
 * and run_for schedule and advance events, and the readers pick out what was written or published.
 * Times passed in or returned count from kStart, while world_ works with absolute moments. build
 * must come before run_for and reports, which use controller_ and config_.
 */
#include "scripted_fixture.h"

namespace controllertest {

Answer answer(const Bytes& bytes, Clock::duration after) {
    return {{after, bytes}};
}

void ControllerInAScriptedWorld::build(const std::map<int, std::string>& gates, const char* colour,
                                       const nlohmann::json& extra) {
    config_ = controller_config("scripted-bus", extra);
    controller_ =
        std::make_unique<BarrierGateControl>(config_, gates, colour, world_.environment());
}

void ControllerInAScriptedWorld::request(Clock::duration at, const std::string& text) {
    world_.broker().deliver(kStart + at, text);
}

void ControllerInAScriptedWorld::run_for(Clock::duration length) {
    world_.run(*controller_, kStart + length);
}

Clock::duration ControllerInAScriptedWorld::sent_at(std::size_t index) const {
    const auto& written = world_.bus().written();
    // A wrong index fails the test but returns zero, so the caller's remaining checks still run.
    if (index >= written.size()) {
        ADD_FAILURE() << "no frame " << index;
        return {};
    }
    return written[index].at - kStart;
}

std::vector<Bytes> ControllerInAScriptedWorld::frames_from(Clock::duration at) const {
    std::vector<Bytes> frames;
    for (const testsupport::Written& w : world_.bus().written()) {
        if (w.at >= kStart + at) {
            frames.push_back(w.frame);
        }
    }
    return frames;
}

std::vector<std::string> ControllerInAScriptedWorld::reports() const {
    std::vector<std::string> reports;
    for (const testsupport::Publication& p : world_.broker().published()) {
        // Retained messages are left out, even on the report topic. The const lookup needs the key
        // to exist, which controller_config sees to.
        if (p.topic == config_["report_topic"] && !p.retained) {
            reports.push_back(p.payload);
        }
    }
    return reports;
}

void expect_lines(const testsupport::TimedLines& lines, const std::string& text,
                  std::size_t count) {
    // Unlike the overload for live taps, this one does not wait, so it judges only the lines of
    // the run so far.
    EXPECT_EQ(lines.count(text), count) << text << " in:\n" << lines.text();
}

std::vector<std::string> lines_with(const testsupport::TimedLines& lines, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& line : lines.lines()) {
        if (line.text.find(text) != std::string::npos) {
            found.push_back(line.text);
        }
    }
    return found;
}

std::vector<Bytes> sweeps(std::initializer_list<int> values) {
    std::vector<Bytes> frames;
    for (const int value : values) {
        // sweeps({3, 1}) sends gates 1, 2 and 3 the value 3, then the same gates the value 1: six
        // frames.
        for (int address = 1; address <= 3; ++address) {
            frames.push_back(command(address, value));
        }
    }
    return frames;
}

}  // namespace controllertest
