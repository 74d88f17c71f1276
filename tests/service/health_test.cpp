// The controller's health, retained on health_topic, through the built
// service, gate-sim and a real broker: its members in their order, a new
// message when the gates or the colour change, the counters, and an empty
// retained message before "offline" at an orderly end.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqtt/mqtt_test_support.h"
#include "service_fixture.h"
#include "tools/version.h"

namespace servicetest {
namespace {

const char* const kHealthTopic = "road/ctl-9/health";
const char* const kAvailabilityTopic = "road/ctl-9/availability";

class Health : public Service {
  protected:
    // Waits until the last health message satisfies `wanted`; it, or null.
    nlohmann::ordered_json wait_for_health(
        mqtt_test::Observer& observer, const std::function<bool(const nlohmann::json&)>& wanted) {
        nlohmann::ordered_json last;
        wait_until(
            [&] {
                const auto received = observer.received_on(kHealthTopic);
                if (received.empty() || received.back().payload.empty()) {
                    return false;
                }
                last = nlohmann::ordered_json::parse(received.back().payload);
                return wanted(last);
            },
            seconds(60));
        return last;
    }
};

TEST_F(Health, FollowsTheGatesAndTheRequestsAndIsClearedBeforeOffline) {
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.subscribe(kHealthTopic));
    ASSERT_TRUE(observer.subscribe(kAvailabilityTopic));
    GateSim sim(work_);
    start(config(sim.path(),
                 {{"health_topic", kHealthTopic}, {"availability_topic", kAvailabilityTopic}}));
    ASSERT_TRUE(subscribed());
    nlohmann::ordered_json health =
        wait_for_health(observer, [](const nlohmann::json& h) { return h["acknowledged"] == 3; });
    ASSERT_EQ(health["acknowledged"], 3) << health;
    std::vector<std::string> members;
    for (const auto& member : health.items()) {
        members.push_back(member.key());
    }
    EXPECT_EQ(members, (std::vector<std::string>{
                           "self_id", "version", "uptime_s", "commanded", "gates", "acknowledged",
                           "bus", "skipped", "requests_accepted", "requests_ignored",
                           "requests_dropped", "reconnections", "failsafes", "state_saved"}));
    EXPECT_EQ(health["self_id"], "ctl-9");
    EXPECT_EQ(health["version"], tools::kVersion);
    EXPECT_GE(health["uptime_s"].get<long long>(), 0);
    EXPECT_EQ(health["commanded"], "red");
    EXPECT_EQ(health["gates"], 3);
    EXPECT_EQ(health["bus"], "open");
    EXPECT_TRUE(health["skipped"].is_array() && health["skipped"].empty()) << health;
    EXPECT_EQ(health["requests_accepted"], 0);
    EXPECT_EQ(health["reconnections"], 0);
    EXPECT_EQ(health["failsafes"], 0);
    EXPECT_EQ(health["state_saved"], true);

    // A refused request counts without a message of its own; the colour
    // that follows brings one with both counted.
    ASSERT_TRUE(observer.publish(kControlTopic, R"({"id": "ctl-8", "status": "green"})"));
    ASSERT_TRUE(observer.publish(kControlTopic, R"({"id": "ctl-9", "status": "green"})"));
    health = wait_for_health(observer, [](const nlohmann::json& h) {
        return h["commanded"] == "green" && h["acknowledged"] == 3;
    });
    EXPECT_EQ(health["requests_accepted"], 1) << health;
    EXPECT_EQ(health["requests_dropped"], 1) << health;

    // A dashboard that subscribes late has it at once.
    mqtt_test::Observer late(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(late.subscribe(kHealthTopic));
    ASSERT_TRUE(late.wait_for(kHealthTopic, 1));
    EXPECT_TRUE(late.received_on(kHealthTopic).front().retain);

    const std::size_t before_end = observer.received_on(kHealthTopic).size();
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    ASSERT_TRUE(observer.wait_for(kAvailabilityTopic, 2));
    const auto received = observer.received_on(kHealthTopic);
    ASSERT_GT(received.size(), before_end);
    EXPECT_EQ(received.back().payload, "");
    EXPECT_EQ(observer.received_on(kAvailabilityTopic).back().payload, "offline");
    mqtt_test::Observer after(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(after.subscribe(kHealthTopic));
    EXPECT_FALSE(after.wait_for(kHealthTopic, 1, milliseconds(1000)));  // nothing retained
}

}  // namespace
}  // namespace servicetest
