// The state file's promptness through the built service, gate-sim's 4 gates
// at 9600 bit/s behind the bench's tap on the bus (BusWatch) and a private
// broker on loopback: for control requests alternating between two colours,
// each on an idle bus, the time from the first byte of the sweep's first
// frame on the bus to the rename of state.json into place in the service's
// working directory (inotify IN_MOVED_TO, taken by a thread that waits for
// it); and the polling loop's longest pause as the bus shows it, the longest
// gap from one frame of a sweep to the next (a command, the gate's reply,
// t3.5 and the loop's pass; the shortest gap seen is that floor), and the
// gap after the first frame alone, the pass in which the state file falls
// due. Once with
// the disk idle, once beside a disk writer: a thread that writes 64 MiB to a
// file in the same directory and fsyncs it, over and over.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct SaveSeries {
    std::vector<double> to_rename_ms;    // one per request whose file was renamed
    std::vector<double> longest_gap_ms;  // of each sweep
    // From the first frame to the second, where the state file falls due.
    std::vector<double> first_gap_ms;
    double shortest_gap_ms = 0;  // of all sweeps
    int lost = 0;                // requests without a whole sweep or a rename within 2 s
};

struct SaveResult {
    SaveSeries idle;
    SaveSeries beside_writer;
};

// `requests` timed requests in each condition, after a few not counted, to
// `program` (this build's barrier-gate when empty). Throws
// std::runtime_error when the rig does not come up.
SaveResult measure_save_latency(int requests, const std::string& program);

}  // namespace bench
