// A BarrierGateControl in a scripted world (tests/support/scripted_world.h):
// the test scripts what the gates answer, the bytes and the control requests
// at chosen moments, runs the polling loop up to a moment and then reads the
// frames written and the lines, each with its moment. No device, no broker,
// no sleep: what takes a second on the bus takes no time here.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_fixture.h"
#include "support/scripted_world.h"
#include "support/timed_lines.h"

namespace controllertest {

using gate::Clock;
using testsupport::Answer;
using testsupport::kStart;
using testsupport::Moment;

// How long a gate takes to answer, unless a case says otherwise.
constexpr milliseconds kAnswerDelay{5};

// The answer `bytes`, `after` the frame it answers.
Answer answer(const Bytes& bytes, Clock::duration after = kAnswerDelay);

class ControllerInAScriptedWorld : public testing::Test {
  protected:
    // Builds the controller: it sends its first frame at kStart, before any
    // pass of its loop.
    void build(const std::map<int, std::string>& gates, const char* colour = "red",
               const nlohmann::json& extra = {});
    // A control request handed over `at` after the start.
    void request(Clock::duration at, const std::string& text);
    // Runs the polling loop until `length` after the start.
    void run_for(Clock::duration length);

    std::vector<Bytes> frames() const { return world_.bus().frames(); }
    // When frame `index` was written, after the start.
    Clock::duration sent_at(std::size_t index) const;
    // The frames written from `at` after the start on.
    std::vector<Bytes> frames_from(Clock::duration at) const;
    // The payloads published on the report topic.
    std::vector<std::string> reports() const;

    testsupport::ScriptedWorld world_;
    testsupport::TimedLines out_{std::cout, world_};
    testsupport::TimedLines err_{std::cerr, world_};
    nlohmann::json config_;
    std::unique_ptr<BarrierGateControl> controller_;
};

// Exactly `count` lines of `lines` contain `text`.
void expect_lines(const testsupport::TimedLines& lines, const std::string& text, std::size_t count);
// The lines that contain `text`, in order.
std::vector<std::string> lines_with(const testsupport::TimedLines& lines, const std::string& text);

// The command frames of sweeps over gates 1 to 3, one of each value in turn.
std::vector<Bytes> sweeps(std::initializer_list<int> values);

}  // namespace controllertest
