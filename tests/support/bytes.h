// The byte sequence that the tests write to the bus and read from it.
#pragma once

#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

}  // namespace testsupport
