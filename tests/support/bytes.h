// The byte sequence that the tests write to the bus and read from it.
#pragma once

#include <vector>
#include "tools/bytes.h"

namespace testsupport {

using tools::Bytes;

}  // namespace testsupport
