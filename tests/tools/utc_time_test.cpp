#include "tools/utc_time.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Known answers: seconds since 1970 as `date -u -d @N` gives them.
TEST(UtcText, IsIso8601WithMillisecondsInUtc) {
    const struct {
        long long millis_since_epoch;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1799098200123, "2027-01-04T21:30:00.123Z"},
        {951782400999, "2000-02-29T00:00:00.999Z"},  // a leap day
        {-1, "1969-12-31T23:59:59.999Z"},            // rounded down, not towards zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::utc_text(system_clock::time_point(milliseconds(c.millis_since_epoch))),
                  c.text);
    }
}

}  // namespace
