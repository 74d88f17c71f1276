// Building a controller from its configuration, and its start-up step.
#include <gtest/gtest.h>

#include "controller_fixture.h"

namespace controllertest {
namespace {

using nlohmann::json;

class ControllerSetup : public ControllerOnABus {};

// The device does not exist, so an attempt to open it would leave a line on standard error;
// finding none shows that the missing topic is noticed first.
TEST_F(ControllerSetup, AMissingControlTopicFailsBeforeAnyPortIsOpened) {
    json config = controller_config("/nonexistent/ttyGATE");
    config.erase("control_topic");
    try {
        BarrierGateControl controller(config, gates({1}), "red");
        FAIL() << "constructed";
    } catch (const json::type_error& e) {
        EXPECT_STREQ(e.what(), "[json.exception.type_error.302] type must be string, but is null");
    }
    expect_lines(err_, "can't open uart", 0);
    expect_lines(out_, "create publisher topic", 0);
}

// The message tells which key failed: self_id is a number, while a missing key would be reported
// as null.
TEST_F(ControllerSetup, ANumericSelfIdFailsBeforeTheUartIsRead) {
    json config = {{"self_id", 7}};
    try {
        BarrierGateControl controller(config, gates({1}), "red");
        FAIL() << "constructed";
    } catch (const json::type_error& e) {
        EXPECT_STREQ(e.what(),
                     "[json.exception.type_error.302] type must be string, but is number");
    }
    // A key that was read is left behind as null; "uart" never was.
    EXPECT_FALSE(config.contains("uart"));
}

// The value -1 is refused with an exception, and the absent error line again shows that no open
// was tried.
TEST_F(ControllerSetup, BusOptionsOutOfRangeStopTheStartUpBeforeThePortOpens) {
    json config = controller_config("/nonexistent/ttyGATE", {{"max_resends", -1}});
    EXPECT_THROW(BarrierGateControl(config, gates({1}), "red"), std::out_of_range);
    expect_lines(err_, "can't open uart", 0);
}

TEST_F(ControllerSetup, TheInitialColourIsCommandedOnTheFirstGateAndLogged) {
    // "Green" gives 1 despite its capital, yet the log line repeats the text as given. An unknown
    // colour such as "blue" gives 0, as does the constructor without a colour, which logs "off".
    const struct {
        const char* colour;  // null: the two-argument constructor
        int value;
        const char* line;
    } cases[] = {
        {"Green", 1, "init gate_control ...........Greencurrent_gate_=1"},
        {"red", 3, "init gate_control ...........redcurrent_gate_=3"},
        {"blue", 0, "init gate_control ...........bluecurrent_gate_=0"},
        {nullptr, 0, "init gate_control ...........offcurrent_gate_=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The gates are listed as 2, 1, but the map orders them by address, so gate 1 gets the
        // first command.
        build(gates({2, 1}), c.colour, {});
        EXPECT_EQ(next_command(), command(1, c.value));
        EXPECT_EQ(silence(), Bytes{});
        EXPECT_TRUE(err_.wait_for(c.line, 1, kPatience));
        // Released before the next pass, because build makes the new controller before it drops
        // the old one and the two would share the bus. It also brings the fourth destroy line out
        // before the counts below.
        controller_.reset();
    }
    expect_lines(out_, "create publisher topic: test/ctl-1/status", 4);
    expect_lines(out_, "create mqtt_subcriber topic: test/ctl-1/control", 4);
    expect_lines(out_, "destroy publisher topic: test/ctl-1/status", 4);
    expect_lines(out_, "destroy mqtt_subcriber topic: test/ctl-1/control", 4);
}

// With no gate to address, the value 3 is still worked out and logged, though no frame carries it.
TEST_F(ControllerSetup, AnEmptyBarrierMapSendsNothingButStillLogsTheInitLine) {
    build({}, "red", {});
    EXPECT_EQ(silence(), Bytes{});
    EXPECT_TRUE(err_.wait_for("init gate_control ...........redcurrent_gate_=3"));
    expect_lines(out_, "exc send relay control cmd", 0);
}

TEST_F(ControllerSetup, AMissingBusDeviceIsReportedAndTheControllerStillRuns) {
    json config = controller_config("/nonexistent/ttyGATE");
    // A failed open does not throw: construction goes on to the init line, with the same value 3
    // as on a working bus.
    BarrierGateControl controller(config, gates({1}), "red");
    EXPECT_TRUE(err_.wait_for("can't open uart /nonexistent/ttyGATE: No such file or directory"));
    EXPECT_TRUE(err_.wait_for("init gate_control ...........redcurrent_gate_=3"));
}

}  // namespace
}  // namespace controllertest
