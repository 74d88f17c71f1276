/*
 * Checks parse_gate_list() on texts it must read and texts it must refuse. members() turns the
 * parsed set back into ascending addresses for comparison, and a refusal must also leave a message
 * in `error`.
 */
#include "sim/gate_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Starts at 0, which is no gate's address, so that a bit set there by mistake would show up.
std::vector<unsigned> members(const gatesim::GateSet& gates) {
    std::vector<unsigned> addresses;
    for (unsigned a = 0; a < gates.size(); ++a) {
        if (gates.test(a)) {
            addresses.push_back(a);
        }
    }
    return addresses;
}

struct Valid {
    std::string text;
    std::vector<unsigned> addresses;
};

TEST(GateList, ReadsAddressesAndInclusiveRanges) {
    // The result is a set: "4,2,4" gives 2 and 4 once each. "010" is decimal ten, not octal eight.
    const std::vector<Valid> cases = {
        {"7", {7}},    {"1-4", {1, 2, 3, 4}}, {"1,3-5,9", {1, 3, 4, 5, 9}},
        {"5-5", {5}},  {"4,2,4", {2, 4}},     {"1,255", {1, 255}},
        {"010", {10}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto gates = gatesim::parse_gate_list(c.text, error);
        ASSERT_TRUE(gates.has_value()) << c.text << ": " << error;
        EXPECT_EQ(members(*gates), c.addresses) << c.text;
    }
}

TEST(GateList, RefusesWhatIsNoListOfAddressesFrom1To255) {
    // Leading zeros pass in "010", but the four digits of "0001" do not.
    const std::vector<std::string> cases = {
        "",   "0",    "256",   "1-256", "0-3", "4-1", "1-", "-3",  "1,",
        ",1", "1,,2", "1-3-5", " 1",    "1 ",  "+1",  "a",  "1;2", "0001",
    };
    for (const auto& text : cases) {
        std::string error;
        EXPECT_FALSE(gatesim::parse_gate_list(text, error).has_value()) << "\"" << text << "\"";
        EXPECT_NE(error.find("bad gate list"), std::string::npos) << "\"" << text << "\"";
    }
}

}  // namespace
