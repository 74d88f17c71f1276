// Pinning a running process to one CPU, so that two processes measured side by
// side see the same core: its clock frequency, its idle states, its neighbours.
// Plain system calls; any thread.
#pragma once

#include <sys/types.h>

namespace bench {

// The highest-numbered CPU this process may run on.
// Throws std::runtime_error when the affinity cannot be read.
int last_allowed_cpu();

// Every thread of `pid` to `cpu`; threads it starts later inherit it from
// the thread that starts them. Throws std::runtime_error when a thread
// refuses it or the process's threads cannot be listed.
void pin_every_thread(pid_t pid, int cpu);

}  // namespace bench
