// A sequence of bytes: a frame on the gate bus, the body of an MQTT message.
#pragma once

#include <vector>

namespace tools {

using Bytes = std::vector<unsigned char>;

}  // namespace tools
