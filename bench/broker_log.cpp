/*
 * Turns a broker's stamped log into lines with times and picks moments out of them.
 * read_stamped_log supplies the list that start_after and connections_after scan from the top,
 * each passing over what came before a given time. densest_window stands apart: it slides over a
 * sorted list of times with two indices.
 */
#include "bench/broker_log.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace bench {

std::vector<StampedLine> read_stamped_log(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<StampedLine> log;
    for (std::string line; std::getline(in, line);) {
        const std::size_t blank = line.find(' ');
        const std::optional<WallTime> at = parse_wall_time(line);
        // The first blank ends the stamp; the rest is kept as the broker's text, further blanks
        // included.
        if (at && blank != std::string::npos) {
            log.push_back(StampedLine{*at, line.substr(blank + 1)});
        }
    }
    return log;
}

std::optional<WallTime> start_after(const std::vector<StampedLine>& log, WallTime since) {
    for (const StampedLine& line : log) {
        // rfind from position 0 is a prefix test, so the phrase further along a line does not
        // match.
        if (line.at >= since && line.text.rfind("mosquitto version ", 0) == 0 &&
            line.text.find(" starting") != std::string::npos) {
            return line.at;
        }
    }
    return std::nullopt;
}

std::vector<Connection> connections_after(const std::vector<StampedLine>& log, WallTime since) {
    const std::string client = "New client connected from ";
    const std::string bridge = "New bridge connected from ";
    const std::string as = " as ";
    const std::string user_start = "u'";
    const std::string user_end = "').";
    std::vector<Connection> connections;
    for (const StampedLine& line : log) {
        const std::string& text = line.text;
        if (line.at < since || (text.rfind(client, 0) != 0 && text.rfind(bridge, 0) != 0)) {
            continue;
        }
        // The id runs from the first " as " to the last " (", so a line ending in " as ab (p2,
        // u'x')." gives the id ab and the user x.
        const std::size_t id_at = text.find(as);
        const std::size_t details = text.rfind(" (");
        if (id_at == std::string::npos || details == std::string::npos || details < id_at) {
            continue;
        }
        Connection connection{line.at, text.substr(id_at + as.size(), details - id_at - as.size()),
                              std::string()};
        const std::size_t user_at = text.find(user_start, details);
        const std::size_t user_stop = text.rfind(user_end);
        if (user_at != std::string::npos && user_stop != std::string::npos && user_stop > user_at) {
            connection.user =
                text.substr(user_at + user_start.size(), user_stop - user_at - user_start.size());
        }
        connections.push_back(connection);
    }
    return connections;
}

Burst densest_window(const std::vector<WallTime>& moments, WallTime::duration width) {
    Burst densest;
    std::size_t last = 0;
    for (std::size_t first = 0; first < moments.size(); ++first) {
        // last only moves forward, which keeps the scan linear; max stops it falling behind first
        // when width is not positive.
        last = std::max(last, first);
        while (last < moments.size() && moments[last] < moments[first] + width) {
            ++last;
        }
        // Strictly more, so the earliest of equal windows wins: moments at 0, 5 and 12 s with a
        // width of 10 s give 2 from 0 and 2 from 5, and 0 is kept.
        if (last - first > densest.count) {
            densest = Burst{last - first, moments[first]};
        }
    }
    return densest;
}

}  // namespace bench
