// What a broker's log tells about a fleet run: the log as line-stamp wrote it,
// each line after the moment it was read, and the moments picked from it.
// Pure functions over the text, and one read of the file; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bench/wall_time.h"

namespace bench {

struct StampedLine {
    WallTime at;
    std::string text;  // the line as the broker wrote it
};

// The lines of a log written through line-stamp; lines without a stamp are
// left out. Throws std::runtime_error when the file cannot be read.
std::vector<StampedLine> read_stamped_log(const std::string& path);

// The first moment from `since` on at which the broker said it was starting
// ("mosquitto version ... starting").
std::optional<WallTime> start_after(const std::vector<StampedLine>& log, WallTime since);

// A client that the broker accepted ("New client connected from ADDRESS as
// ID (p2, c1, k60, u'USER')."; "New bridge connected ..." for another broker's
// bridge).
struct Connection {
    WallTime at;
    std::string client_id;
    std::string user;  // empty without a user name
};

// The clients accepted from `since` on, in order.
std::vector<Connection> connections_after(const std::vector<StampedLine>& log, WallTime since);

// The window of `width` beginning at one of `moments` (in order) that holds
// the most of them.
struct Burst {
    std::size_t count = 0;
    WallTime from;
};
Burst densest_window(const std::vector<WallTime>& moments, WallTime::duration width);

}  // namespace bench
