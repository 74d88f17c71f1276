/*
 * Drives SaveRetry through made-up sequences of failed and successful saves, and checks which line
 * each calls for and when the next try is due. Times and outcomes are passed in, so no clock is
 * read and no file is written. Most tests are tables run by play(), where each step builds on the
 * state the earlier ones left; the last calls the object directly to check backing_off().
 */
#include "gate/save_retry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Line = gate::SaveRetry::Line;
using std::chrono::milliseconds;
using std::chrono::seconds;

const gate::Clock::time_point kStart{std::chrono::hours(100)};
const char* const kNoSpace = "No space left on device";
const char* const kReadOnly = "Read-only file system";

// One outcome of a save, at `at` after kStart: a failure for `reason`, or a
// success (no reason); what SaveRetry decides: the line and the moment of
// the next try (none: no try due).
struct Step {
    milliseconds at;
    std::optional<std::string> failed;
    Line line;
    std::optional<milliseconds> retry_at;
};

void play(const std::vector<Step>& steps) {
    gate::SaveRetry retry;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const gate::Clock::time_point now = kStart + step.at;
        // succeeded() takes no time, so a success step's `at` only places it for the reader.
        const Line line = step.failed ? retry.failed(now, *step.failed) : retry.succeeded();
        EXPECT_EQ(line, step.line) << "step " << i;
        // retry_at is counted from kStart, not from the failure: a failure at 1000 ms with a wait
        // of 2 s is written as 3000.
        const std::optional<gate::Clock::time_point> expected =
            step.retry_at ? std::optional<gate::Clock::time_point>(kStart + *step.retry_at)
                          : std::nullopt;
        EXPECT_EQ(retry.retry_at(), expected) << "step " << i;
    }
}

// The waits are 1, 2, 4, 8 and 16 s, then 30 s where doubling would give 32. Only the first
// failure calls for a line.
TEST(SaveRetry, AFailedSaveIsTriedAgainAfter1sDoublingTo30s) {
    play({
        {milliseconds(0), kNoSpace, Line::kNotWritten, milliseconds(1000)},
        {milliseconds(1000), kNoSpace, Line::kNone, milliseconds(3000)},
        {milliseconds(3000), kNoSpace, Line::kNone, milliseconds(7000)},
        {milliseconds(7000), kNoSpace, Line::kNone, milliseconds(15000)},
        {milliseconds(15000), kNoSpace, Line::kNone, milliseconds(31000)},
        {milliseconds(31000), kNoSpace, Line::kNone, milliseconds(61000)},
        {milliseconds(61000), kNoSpace, Line::kNone, milliseconds(91000)},
        {milliseconds(91000), std::nullopt, Line::kWrittenAgain, std::nullopt},
    });
}

// The failure at 4000 ms waits 1 s again, not the 4 s that would have come next, and is named
// anew.
TEST(SaveRetry, ASuccessStartsTheBackOffAndTheLinesAfresh) {
    play({
        {milliseconds(0), kNoSpace, Line::kNotWritten, milliseconds(1000)},
        {milliseconds(1000), kNoSpace, Line::kNone, milliseconds(3000)},
        {milliseconds(3000), std::nullopt, Line::kWrittenAgain, std::nullopt},
        {milliseconds(3500), std::nullopt, Line::kNone, std::nullopt},
        {milliseconds(4000), kNoSpace, Line::kNotWritten, milliseconds(5000)},
        {milliseconds(5000), std::nullopt, Line::kWrittenAgain, std::nullopt},
    });
}

// A reason is compared with the one just before it, so the first is named again at 7000 ms. The
// early try at 8000 ms still doubles the wait from 8 to 16 s, giving 24000.
TEST(SaveRetry, ANewReasonIsNamedAndTheBackOffGoesOn) {
    play({
        {milliseconds(0), kNoSpace, Line::kNotWritten, milliseconds(1000)},
        {milliseconds(1000), kReadOnly, Line::kNotWritten, milliseconds(3000)},
        {milliseconds(3000), kReadOnly, Line::kNone, milliseconds(7000)},
        {milliseconds(7000), kNoSpace, Line::kNotWritten, milliseconds(15000)},
        // A try earlier than due (the orderly end's) counts as one.
        {milliseconds(8000), kNoSpace, Line::kNone, milliseconds(24000)},
    });
}

TEST(SaveRetry, SuccessesAloneCallForNoLineAndNoTry) {
    play({
        {milliseconds(0), std::nullopt, Line::kNone, std::nullopt},
        {milliseconds(5), std::nullopt, Line::kNone, std::nullopt},
    });
}

TEST(SaveRetry, TheBackOffRunsUntilTheTryIsDue) {
    gate::SaveRetry retry;
    EXPECT_FALSE(retry.backing_off(kStart));
    retry.failed(kStart, kNoSpace);
    EXPECT_TRUE(retry.backing_off(kStart + milliseconds(999)));
    // The due moment itself is no longer part of the wait.
    EXPECT_FALSE(retry.backing_off(kStart + seconds(1)));
    retry.succeeded();
    // 1 ms lies inside the wait the failure had set, so this shows that the success ended it.
    EXPECT_FALSE(retry.backing_off(kStart + milliseconds(1)));
}

}  // namespace
