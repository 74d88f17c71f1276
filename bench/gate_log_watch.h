// Follows the output files of a fleet's gate-sims as they grow, through
// inotify, and notes the moment each new line is seen: the moment at which
// the gate-sim wrote it, within this process's wake-up (gate-sim writes and
// flushes every line as its event happens).
//
// Owns the inotify descriptor and one descriptor per file. One thread at a
// time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/wall_time.h"

namespace bench {

class GateLogWatch {
  public:
    // Follows `paths` from their present ends on. Throws std::runtime_error.
    explicit GateLogWatch(const std::vector<std::string>& paths);
    ~GateLogWatch();
    GateLogWatch(const GateLogWatch&) = delete;
    GateLogWatch& operator=(const GateLogWatch&) = delete;

    using LineTest = std::function<bool(const std::string&)>;
    // Moments [file][test]: for each file, by its index in `paths`, and each
    // of `tests`, the moment of the file's first line that passes the test,
    // among the lines written since the construction or the last call;
    // nothing where no line passed by `deadline`. Lines written before the
    // call are timed when the call reads them.
    using Moments = std::vector<std::vector<std::optional<WallTime>>>;
    Moments first_lines(const std::vector<LineTest>& tests, WallTime deadline);

  private:
    struct File {
        int fd;
        std::string partial;  // the start of a line not yet ended
    };
    // Reads what `file` has grown by and notes, at `now`, the first line that
    // passes each test still missing in `first`; the number of tests newly
    // passed.
    std::size_t take_new_lines(File& file, const std::vector<LineTest>& tests, WallTime now,
                               std::vector<std::optional<WallTime>>& first);
    // Waits for the next growth of any file, at most until `deadline`; the
    // indexes of the files that grew.
    std::vector<std::size_t> wait_for_growth(WallTime deadline);

    int inotify_fd_ = -1;
    std::vector<File> files_;
    std::vector<int> watches_;  // the watch descriptor of each file
};

}  // namespace bench
