// Control requests handed to the controller as the MQTT network thread hands
// them: parsed, checked against the controller's identity, obeyed on the bus.
#include <gtest/gtest.h>

#include "controller_fixture.h"
#include "mqtt/mqtt_test_support.h"

namespace controllertest {
namespace {

class ControlRequest : public ControllerOnABus {
  protected:
    void SetUp() override {
        build(gates({3, 1, 2}), "red", {});
        ASSERT_EQ(next_command(), command(1, 3));
    }
    void request(const std::string& text) {
        controller_->on_control_request(mqtt_test::bytes(text));
    }
};

TEST_F(ControlRequest, AnAcceptedRequestCommandsTheColourOnEveryGateFromTheLowest) {
    request(R"({"id": "ctl-1", "status": "GREEN", "note": "x"})");
    EXPECT_EQ(next_command(), command(1, 1));
    EXPECT_TRUE(
        out_.wait_for(R"(recv control request: {"id":"ctl-1","note":"x","status":"GREEN"})"));
    EXPECT_TRUE(out_.wait_for("change traffic light status from: red to green"));
    // The rest follow as the gates answer.
    run_loop();
    send(reply(1, 3, 2));
    EXPECT_EQ(next_command(), command(2, 1));
    send(reply(2, 3, 2));
    EXPECT_EQ(next_command(), command(3, 1));
}

TEST_F(ControlRequest, TheSameColourAgainRestartsFromTheLowestAddress) {
    request(R"({"id": "ctl-1", "status": "yellow"})");
    EXPECT_EQ(next_command(), command(1, 2));
    request(R"({"id": "ctl-1", "status": "Yellow"})");
    EXPECT_EQ(next_command(), command(1, 2));
    EXPECT_TRUE(out_.wait_for("change traffic light status from: yellow to yellow"));
}

TEST_F(ControlRequest, AnUnknownColourCommandsValueZero) {
    for (const char* status : {"off", "blue", ""}) {
        SCOPED_TRACE(status);
        request(std::string(R"({"id": "ctl-1", "status": ")") + status + "\"}");
        EXPECT_EQ(next_command(), command(1, 0));
    }
    EXPECT_TRUE(out_.wait_for("change traffic light status from: red to unknown"));
    EXPECT_TRUE(out_.wait_for("change traffic light status from: unknown to unknown", 2));
}

TEST_F(ControlRequest, RequestsForAnotherIdentityAreRefusedWithTheirLine) {
    const struct {
        const char* request;
        const char* line;
    } cases[] = {
        {R"({"id": "Ctl-1", "status": "green"})", R"(invalid id: "Ctl-1", self id: ctl-1, ignore)"},
        {R"({"id": " ctl-1", "status": "green"})",
         R"(invalid id: " ctl-1", self id: ctl-1, ignore)"},
        {R"({"id": 1, "status": "green"})", "invalid id: 1, self id: ctl-1, ignore"},
        {R"({"self_id": "ctl-1", "status": "green"})", "invalid id: null, self id: ctl-1, ignore"},
        {"null", "invalid id: null, self id: ctl-1, ignore"},
        {R"({"id": ["ctl-1"], "status": "green"})",
         R"(invalid id: ["ctl-1"], self id: ctl-1, ignore)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        request(c.request);
        EXPECT_TRUE(err_.wait_for(c.line));
    }
    EXPECT_EQ(silence(), Bytes{});
    expect_lines(out_, "change traffic light status", 0);
    expect_lines(out_, "recv control request: ", 6);
}

TEST_F(ControlRequest, ABadRequestIsDroppedAndTheNextOneObeyed) {
    const struct {
        const char* request;
        const char* line;
        bool echoed;
    } cases[] = {
        {R"({"id": "ctl-1"})",
         "drop control request: [json.exception.type_error.302] type must be string, but is null",
         true},
        {R"({"id": "ctl-1", "status": 1})",
         "drop control request: [json.exception.type_error.302] type must be string, but is "
         "number",
         true},
        {R"(["ctl-1", "green"])",
         "drop control request: [json.exception.type_error.305] cannot use operator[] with a "
         "string argument with array",
         true},
        {"green please", "drop control request: [json.exception.parse_error.101]", false},
        {"", "drop control request: [json.exception.parse_error.101]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::size_t echoes = out_.count("recv control request: ");
        request(c.request);
        EXPECT_TRUE(err_.wait_for(c.line));
        EXPECT_TRUE(out_.wait_for("recv control request: ", echoes + (c.echoed ? 1 : 0)));
    }
    EXPECT_EQ(silence(), Bytes{});
    expect_lines(out_, "recv control request: ", 3);
    request(R"({"id": "ctl-1", "status": "green"})");
    EXPECT_EQ(next_command(), command(1, 1));
    EXPECT_TRUE(out_.wait_for("change traffic light status from: red to green"));
}

}  // namespace
}  // namespace controllertest
