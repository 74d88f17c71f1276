// How often the kernel found a listening socket's accept queue full, from
// /proc/net/netstat (TcpExt ListenOverflows): for every TCP listener of this
// network namespace together, since boot. A plain read; any thread.
#pragma once

#include <optional>

namespace bench {

// Nothing when the counter cannot be read.
std::optional<unsigned long long> listen_overflows();

}  // namespace bench
