// How many bytes the process has taken from the heap through operator new
// and not given back: this executable replaces the global operator new and
// delete (heap_meter.cpp) to count them, so that the simulation can tell a
// controller whose memory grows with time. Any thread.
#pragma once

#include <cstddef>

namespace simulation {

std::size_t heap_in_use();

}  // namespace simulation
