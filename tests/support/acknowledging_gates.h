// Gates played by a test on the master side of a pseudo-terminal bus that
// acknowledge every command with a status reply, so that the controller's
// exchanges end and the bus becomes idle.
#pragma once

#include <chrono>
#include <vector>

#include "support/pty_pair.h"

namespace testsupport {

// Answers `first`, a command just read from `bus`, with a status reply (status
// word 4) from its gate, and so every command that follows until the bus has
// been quiet for `quiet`. Returns the commands answered after `first`.
std::vector<Bytes> acknowledge_sweep(PtyPair& bus, const Bytes& first,
                                     std::chrono::milliseconds quiet);

// As acknowledge_sweep, but the sweep ends with the reply to gate `last`, and
// each command is awaited up to `patience`: a pause of the code under test on
// a loaded machine does not end it early. Returns the commands answered after
// `first`; fewer when one did not come in time.
std::vector<Bytes> acknowledge_sweep_to(PtyPair& bus, const Bytes& first, int last,
                                        std::chrono::milliseconds patience);

}  // namespace testsupport
