// Control requests handed to the controller as the MQTT network thread hands
// them: parsed, checked against the controller's identity, obeyed on the bus.
#include <gtest/gtest.h>

#include "controller_fixture.h"
#include "mqtt/mqtt_test_support.h"

namespace controllertest {
namespace {

class ControlRequest : public ControllerOnABus {
  protected:
    // Gates that acknowledge every command, so that each request finds the
    // bus idle.
    void SetUp() override {
        start(gates({3, 1, 2}), "red", {});
        ASSERT_EQ(acknowledge_sweep(next_command()),
                  (std::vector<Bytes>{command(2, 3), command(3, 3)}));
    }
    // The request's first command is `first`; the gates acknowledge its sweep.
    void expect_sweep(const Bytes& first) {
        const Bytes sent = next_command();
        EXPECT_EQ(sent, first);
        acknowledge_sweep(sent);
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
    send(reply(1, 3, 2));
    EXPECT_EQ(next_command(), command(2, 1));
    send(reply(2, 3, 2));
    EXPECT_EQ(next_command(), command(3, 1));
}

TEST_F(ControlRequest, TheSameColourAgainRestartsFromTheLowestAddress) {
    request(R"({"id": "ctl-1", "status": "yellow"})");
    expect_sweep(command(1, 2));
    request(R"({"id": "ctl-1", "status": "Yellow"})");
    expect_sweep(command(1, 2));
    EXPECT_TRUE(out_.wait_for("change traffic light status from: yellow to yellow"));
}

TEST_F(ControlRequest, AnUnknownColourCommandsValueZero) {
    for (const char* status : {"off", "blue", ""}) {
        SCOPED_TRACE(status);
        request(std::string(R"({"id": "ctl-1", "status": ")") + status + "\"}");
        expect_sweep(command(1, 0));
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
    expect_sweep(command(1, 1));
    EXPECT_TRUE(out_.wait_for("change traffic light status from: red to green"));
}

// An accepted request whose "x" member holds `levels` nested arrays, so that
// its deepest value lies at depth `levels` + 1 (the request itself is 1).
std::string request_nested(std::size_t levels, const char* innermost = "") {
    return R"({"id": "ctl-1", "status": "green", "x": )" + std::string(levels, '[') + innermost +
           std::string(levels, ']') + "}";
}

// An accepted request of exactly `size` bytes.
std::string request_of_size(std::size_t size) {
    const std::string head = R"({"id": "ctl-1", "status": "green", "pad": ")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST_F(ControlRequest, RequestsTooLargeOrTooDeepAreDroppedBeforeAnyOtherLine) {
    const struct {
        std::string request;
        const char* line;  // null: accepted
    } cases[] = {
        {request_nested(31), nullptr},
        {request_nested(30, "1"), nullptr},
        {request_nested(32), "drop control request: nesting deeper than 32"},
        {request_nested(31, "1"), "drop control request: nesting deeper than 32"},
        {request_nested(31, R"({"a": 1})"), "drop control request: nesting deeper than 32"},
        // Before the limit, this one overflowed the stack when it was echoed.
        {std::string(100000, '[') + std::string(100000, ']'),
         "drop control request: nesting deeper than 32"},
        {request_of_size(65536), nullptr},
        {request_of_size(65537),
         "drop control request: payload of 65537 bytes exceeds 65536 bytes"},
        {std::string(1 << 20, ' '),
         "drop control request: payload of 1048576 bytes exceeds 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 80));
        const std::size_t echoes = out_.count("recv control request: ");
        const std::size_t drops = err_.count("drop control request: ");
        request(c.request);
        if (c.line == nullptr) {
            expect_sweep(command(1, 1));
            EXPECT_TRUE(out_.wait_for("recv control request: ", echoes + 1));
            expect_lines(err_, "drop control request: ", drops);
        } else {
            EXPECT_TRUE(err_.wait_for(c.line));
            expect_lines(err_, "drop control request: ", drops + 1);
            expect_lines(out_, "recv control request: ", echoes);
            EXPECT_EQ(silence(), Bytes{});
        }
    }
}

}  // namespace
}  // namespace controllertest
