/*
 * Compares the text for error numbers with glibc's wording, zero and numbers that name no error
 * included; a mismatch also prints the number it happened for.
 */
#include "tools/error_text.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace {

TEST(ErrorText, GivesTheTextOfAKnownNumberAndNamesAnUnknownOne) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {ENOENT, "No such file or directory"},
        {ENOTTY, "Inappropriate ioctl for device"},
        {0, "Success"},
        {4095, "Unknown error 4095"},
        {-1, "Unknown error -1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::error_text(c.error), c.text) << c.error;
    }
}

}  // namespace
