/*
 * Feeds a pipe in pieces and checks how InputLines cuts what it reads into lines. The tests hold
 * the writing end, so they decide what each take_lines call finds. At the end of input or on an
 * error, fd() becomes -1.
 */
#include "sim/input_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class InputLinesTest : public testing::Test {
  protected:
    InputLinesTest() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    ~InputLinesTest() override {
        ::close(fds_[0]);
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
        }
    }

    void put(const std::string& text) {
        ASSERT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void end() {
        ::close(fds_[1]);
        // Marks the end as closed, so the destructor does not close it twice.
        fds_[1] = -1;
    }

    int fds_[2] = {-1, -1};
};

TEST_F(InputLinesTest, LinesComeWholeWhateverPiecesTheyArriveIn) {
    gatesim::InputLines input(fds_[0]);
    std::string error;
    put("sil");
    EXPECT_EQ(input.take_lines(error), Lines{});
    // Finishes the held "sil", drops the carriage return after "state" and keeps "delay" for
    // later.
    put("ent 1 on\nstate\r\ndelay");
    EXPECT_EQ(input.take_lines(error), (Lines{"silent 1 on", "state"}));
    put(" 2 5\n\n");
    EXPECT_EQ(input.take_lines(error), (Lines{"delay 2 5", ""}));
    EXPECT_EQ(input.fd(), fds_[0]);
    EXPECT_EQ(error, "");
}

TEST_F(InputLinesTest, TheEndGivesTheUnfinishedLineAndStopsTheReading) {
    gatesim::InputLines input(fds_[0]);
    std::string error;
    put("state\nunplug 5");
    end();
    // The first call returns what the newline ended; only the next one meets the end of the pipe
    // and gives up "unplug 5".
    EXPECT_EQ(input.take_lines(error), (Lines{"state"}));
    EXPECT_EQ(input.take_lines(error), (Lines{"unplug 5"}));
    EXPECT_EQ(input.fd(), -1);
    EXPECT_EQ(error, "");
}

TEST(InputLines, AFailedReadStopsTheReadingAndSaysWhy) {
    gatesim::InputLines input(-1);
    std::string error;
    EXPECT_EQ(input.take_lines(error), Lines{});
    EXPECT_EQ(input.fd(), -1);
    EXPECT_EQ(error, "Bad file descriptor");
}

}  // namespace
