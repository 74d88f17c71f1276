// The polling loop on a pseudo-terminal, where the device's own reads and
// real time frame the replies.
#include <gtest/gtest.h>

#include "controller_fixture.h"

namespace controllertest {
namespace {

class PtyBus : public ControllerOnABus {};

TEST_F(PtyBus, TwoRepliesFiftyMillisecondsApartAreTwo) {
    start(gates({1, 2, 3}), "red");
    ASSERT_EQ(next_command(), command(1, 3));
    send(reply(1, 3, 4));
    std::this_thread::sleep_for(milliseconds(50));
    send(reply(2, 3, 4));
    EXPECT_EQ(next_command(), command(2, 3));
    EXPECT_EQ(next_command(), command(3, 3));
    EXPECT_TRUE(out_.wait_for("crc check ok!", 2));
}

}  // namespace
}  // namespace controllertest
