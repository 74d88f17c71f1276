// Control requests handed to the controller's handler as the broker side
// hands them, in a scripted world whose gates acknowledge every command:
// parsed, checked against the controller's identity, obeyed on the bus, and
// shown in the next report.
#include <gtest/gtest.h>

#include "mqtt/mqtt_test_support.h"
#include "scripted_fixture.h"

namespace controllertest {
namespace {

constexpr int kUnknown = 0;
constexpr int kGreen = 1;
constexpr int kYellow = 2;
constexpr int kRed = 3;
constexpr unsigned short kClosing = 4;
// Each request finds the bus idle: a sweep ends within some 30 ms.
constexpr milliseconds kRequestSpacing{100};

class ControlRequest : public ControllerInAScriptedWorld {
  protected:
    void SetUp() override {
        world_.bus().set_gates(testsupport::acknowledging_gates(kClosing, kAnswerDelay));
        build(gates({3, 1, 2}));
    }
    // Requests handed over one after another, kRequestSpacing apart; the
    // moment of each.
    std::vector<Clock::duration> requests(const std::vector<std::string>& texts) {
        std::vector<Clock::duration> moments;
        for (const std::string& text : texts) {
            moments.push_back(kRequestSpacing * static_cast<int>(moments.size() + 1));
            request(moments.back(), text);
        }
        return moments;
    }
    // The lines of `lines` that contain `text` and were written at `at`.
    static std::size_t count_at(const testsupport::TimedLines& lines, const std::string& text,
                                Clock::duration at) {
        std::size_t count = 0;
        for (const Moment moment : lines.moments_of(text)) {
            count += moment == kStart + at ? 1 : 0;
        }
        return count;
    }
    // The frames written at `at`.
    std::vector<Bytes> frames_at(Clock::duration at) const {
        std::vector<Bytes> frames;
        for (const testsupport::Written& w : world_.bus().written()) {
            if (w.at == kStart + at) {
                frames.push_back(w.frame);
            }
        }
        return frames;
    }
};

TEST_F(ControlRequest, AnAcceptedRequestCommandsEveryGateFromTheLowestAndTheReportFollows) {
    request(kRequestSpacing, R"({"id": "ctl-1", "status": "GREEN", "note": "x"})");
    // Past the first report.
    run_for(milliseconds(1500));
    // The rest follow as the gates answer.
    EXPECT_EQ(frames(), sweeps({kRed, kGreen}));
    EXPECT_EQ(sent_at(3), kRequestSpacing);
    expect_lines(out_, R"(recv control request: {"id":"ctl-1","note":"x","status":"GREEN"})", 1);
    expect_lines(out_, "change traffic light status from: red to green", 1);
    EXPECT_EQ(reports(),
              std::vector<std::string>{
                  R"({"lightsource":2,"relay_code":4,"self_id":"ctl-1","status":"green"})"});
}

TEST_F(ControlRequest, TheSameColourAgainGoesOnWithTheSweepUnderWayOrSweepsAnIdleBusAgain) {
    // The second while gate 2's exchange is under way, the third on an idle bus.
    const Clock::duration during = kRequestSpacing + milliseconds(12);
    request(kRequestSpacing, R"({"id": "ctl-1", "status": "yellow"})");
    request(during, R"({"id": "ctl-1", "status": "Yellow"})");
    request(3 * kRequestSpacing, R"({"id": "ctl-1", "status": "yellow"})");
    run_for(milliseconds(500));
    ASSERT_EQ(frames(), sweeps({kRed, kYellow, kYellow}));
    ASSERT_LT(sent_at(4), during);
    ASSERT_GT(sent_at(5), during);
    expect_lines(out_, "change traffic light status from: yellow to yellow", 2);
}

TEST_F(ControlRequest, AnUnknownColourCommandsValueZero) {
    requests({R"({"id": "ctl-1", "status": "off"})", R"({"id": "ctl-1", "status": "blue"})",
              R"({"id": "ctl-1", "status": ""})"});
    run_for(milliseconds(500));
    EXPECT_EQ(frames(), sweeps({kRed, kUnknown, kUnknown, kUnknown}));
    expect_lines(out_, "change traffic light status from: red to unknown", 1);
    expect_lines(out_, "change traffic light status from: unknown to unknown", 2);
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
    std::vector<std::string> texts;
    std::vector<std::string> refusals;
    for (const auto& c : cases) {
        texts.push_back(c.request);
        refusals.push_back(c.line);
    }
    requests(texts);
    run_for(seconds(1));
    EXPECT_EQ(lines_with(err_, "invalid id: "), refusals);
    EXPECT_EQ(frames(), sweeps({kRed}));
    expect_lines(out_, "change traffic light status", 0);
    expect_lines(out_, "recv control request: ", std::size(cases));
}

TEST_F(ControlRequest, ABadRequestIsDroppedAndTheNextOneObeyed) {
    const std::string parse_error =
        "drop control request: [json.exception.parse_error.101] parse error at line 1, column ";
    const std::string ill_formed =
        ": syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: ";
    const struct {
        std::string request;
        std::string line;  // the start of the drop line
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
        // What the parse error quotes of the request: escaped and bounded.
        {"{\"id\": \"ctl-1\xff\"}", parse_error + "14" + ill_formed + "'\"ctl-1\\xff'", false},
        {"{\"id\": \"" + std::string(5000, 'x') + "\xff\"}",
         parse_error + "5009" + ill_formed + "'\"" + std::string(198, 'x') + "...", false},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        texts.push_back(c.request);
    }
    texts.push_back(R"({"id": "ctl-1", "status": "green"})");
    const std::vector<Clock::duration> at = requests(texts);
    run_for(seconds(1));
    const std::vector<std::string> drops = lines_with(err_, "drop control request: ");
    ASSERT_EQ(drops.size(), std::size(cases)) << err_.text();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].request);
        EXPECT_EQ(drops[i].rfind(cases[i].line, 0), 0U) << drops[i];
        EXPECT_EQ(count_at(out_, "recv control request: ", at[i]), cases[i].echoed ? 1U : 0U);
    }
    EXPECT_EQ(frames(), sweeps({kRed, kGreen}));
    EXPECT_EQ(sent_at(3), at.back());
    expect_lines(out_, "change traffic light status from: red to green", 1);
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
        // Before the limit, this one overflowed the stack when it was echoed;
        // within the size limit, so that it reaches the parser.
        {std::string(32000, '[') + std::string(32000, ']'),
         "drop control request: nesting deeper than 32"},
        {request_of_size(65536), nullptr},
        {request_of_size(65537),
         "drop control request: payload of 65537 bytes exceeds 65536 bytes"},
        {std::string(1 << 20, ' '),
         "drop control request: payload of 1048576 bytes exceeds 65536 bytes"},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        texts.push_back(c.request);
    }
    const std::vector<Clock::duration> at = requests(texts);
    run_for(seconds(2));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.request.substr(0, 80));
        const bool accepted = c.line == nullptr;
        EXPECT_EQ(count_at(out_, "recv control request: ", at[i]), accepted ? 1U : 0U);
        EXPECT_EQ(count_at(err_, "drop control request: ", at[i]), accepted ? 0U : 1U);
        if (!accepted) {
            EXPECT_EQ(count_at(err_, c.line, at[i]), 1U);
        }
        EXPECT_EQ(frames_at(at[i]),
                  accepted ? std::vector<Bytes>{command(1, kGreen)} : std::vector<Bytes>{});
    }
    EXPECT_EQ(frames(), sweeps({kRed, kGreen, kGreen, kGreen}));
}

// The controller's own entry for a request, which takes no flags, keeps the
// same limit and obeys the same way.
TEST_F(ControlRequest, TheDirectEntryTakesARequestAsTheHandlerDoes) {
    controller_->on_control_request(mqtt_test::bytes(request_of_size(65537)));
    controller_->on_control_request(mqtt_test::bytes(R"({"id": "ctl-1", "status": "green"})"));
    run_for(milliseconds(500));
    expect_lines(err_, "drop control request: payload of 65537 bytes exceeds 65536 bytes", 1);
    expect_lines(out_, "change traffic light status from: red to green", 1);
    // Behind the initial colour's frame on the wire, from the lowest gate.
    EXPECT_EQ(frames(), (std::vector<Bytes>{command(1, kRed), command(1, kGreen),
                                            command(2, kGreen), command(3, kGreen)}));
}

}  // namespace
}  // namespace controllertest
