// A stream of malformed control requests, each dropped, and then a valid one.
#include <signal.h>

#include "faults/fault_fixture.h"

namespace faulttest {
namespace {

using servicetest::command;

// Each is refused by the JSON library: not JSON, not an object, or no colour
// text.
std::vector<std::string> malformed_kinds() {
    using namespace std::string_literals;
    // The s suffix keeps the zero byte inside its text; as a plain C string it would end right
    // there. The 500 nested brackets are well-formed JSON, so that text is refused for being an
    // array, not for its syntax.
    return {
        "",
        "not json",
        R"({"id":"ctl-9","status":"green")",
        R"({"id":"ctl-9","status":"green"}})",
        R"({'id':'ctl-9','status':'green'})",
        R"({"id":"ctl-9","status":"green"} // comment)",
        "{\"id\":\"ctl-9\",\0\"status\":\"green\"}"s,
        "{\"id\":\"ctl-9\",\"status\":\"gr\xff\xfe\"}",
        R"(["ctl-9","green"])",
        "42",
        R"("ctl-9")",
        "true",
        R"({"id":"ctl-9"})",
        R"({"id":"ctl-9","status":1})",
        R"({"id":"ctl-9","status":null})",
        R"({"id":"ctl-9","status":["green"]})",
        R"({"id":"ctl-9","status":{"colour":"green"}})",
        std::string(500, '[') + std::string(500, ']'),
        std::string(100000, 'x'),
    };
}

TEST_F(Faults, AfterManyMalformedRequestsAValidOneIsObeyed) {
    const std::size_t count = rounds(100, 1000);
    testsupport::ChildProcess& service = start(config(bus_.slave_path()));
    const testsupport::Bytes first = bus_.read_exactly(8, kLongPatience);
    ASSERT_EQ(first, command(1, 3));
    // To gate 3, the last, whatever pauses a loaded machine puts in the sweep.
    ASSERT_EQ(testsupport::acknowledge_sweep_to(bus_, first, 3, kLongPatience).size(), 2U);
    ASSERT_TRUE(subscribed());
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    const std::vector<std::string> kinds = malformed_kinds();
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(observer.publish(servicetest::kControlTopic, kinds[i % kinds.size()]))
            << "request " << i;
    }
    ASSERT_TRUE(observer.publish(servicetest::kControlTopic, request("green")));
    // Nothing went out for the malformed ones.
    EXPECT_EQ(bus_.read_exactly(8, kLongPatience), command(1, 1));
    EXPECT_TRUE(
        service.wait_for_stdout("change traffic light status from: red to green", kLongPatience));
    EXPECT_TRUE(servicetest::wait_for_occurrences([&] { return service.stderr_text(); },
                                                  "drop control request: ", count, kLongPatience));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    EXPECT_EQ(count_of(service.stderr_text(), "drop control request: "), count);
}

}  // namespace
}  // namespace faulttest
