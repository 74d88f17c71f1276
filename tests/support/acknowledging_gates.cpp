/*
 * Both functions answer the given command first, then read one command at a time and reply to the
 * address in its first byte. They differ in what ends the loop: a silence, or the reply to a
 * chosen gate.
 */
#include "support/acknowledging_gates.h"

#include <stdexcept>

#include "support/gate_frames.h"

namespace testsupport {

namespace {
constexpr std::size_t kCommandSize = 8;
constexpr int kStatusFunction = 3;
constexpr unsigned short kClosing = 4;
}  // namespace

std::vector<Bytes> acknowledge_sweep(PtyPair& bus, const Bytes& first,
                                     std::chrono::milliseconds quiet) {
    // Checked before first[0] is read, which an empty sequence does not have.
    if (first.size() != kCommandSize) {
        throw std::runtime_error("no command to answer");
    }
    std::vector<Bytes> followers;
    bus.write(reply(first[0], kStatusFunction, kClosing));
    // A read that brings fewer than 8 bytes within the wait ends the sweep.
    for (Bytes frame = bus.read_exactly(kCommandSize, quiet); frame.size() == kCommandSize;
         frame = bus.read_exactly(kCommandSize, quiet)) {
        followers.push_back(frame);
        bus.write(reply(frame[0], kStatusFunction, kClosing));
    }
    return followers;
}

std::vector<Bytes> acknowledge_sweep_to(PtyPair& bus, const Bytes& first, int last,
                                        std::chrono::milliseconds patience) {
    if (first.size() != kCommandSize) {
        throw std::runtime_error("no command to answer");
    }
    std::vector<Bytes> followers;
    bus.write(reply(first[0], kStatusFunction, kClosing));
    // When the first command was already for the last gate, nothing more is read and the result is
    // empty.
    for (int answered = first[0]; answered != last;) {
        const Bytes frame = bus.read_exactly(kCommandSize, patience);
        if (frame.size() != kCommandSize) {
            break;
        }
        followers.push_back(frame);
        bus.write(reply(frame[0], kStatusFunction, kClosing));
        answered = frame[0];
    }
    return followers;
}

}  // namespace testsupport
