// The built service as systemd runs its unit: NOTIFY_SOCKET names a datagram
// socket of the bench's own, which the bench binds and reads, and
// WATCHDOG_USEC is the unit's WatchdogSec (10 s). It runs on gate-sim's
// gates of its own against the given broker, beside whatever else the bench
// measures, for its peak memory in the unit's condition. Owns the socket,
// gate-sim and the service, all ended when it goes away; one thread.
#pragma once

#include <sys/types.h>

#include "bench/rig.h"
#include "support/notify_socket.h"
#include "support/temp_dir.h"

namespace bench {

// What the service told the socket.
struct Notifications {
    int ready = 0;     // READY=1
    int watchdog = 0;  // WATCHDOG=1
    int status = 0;    // STATUS=...
    int other = 0;
};

class NotifiedService {
  public:
    // Starts it on `gates` gates and waits for its READY=1. Throws
    // std::runtime_error when that does not come within 10 s.
    NotifiedService(const testsupport::MosquittoBroker& broker, int gates);

    pid_t pid() const { return service_.pid(); }
    // The notifications since the last call (the first: since the start).
    Notifications notifications();
    void stop() { service_.stop(); }

  private:
    testsupport::TempDir dir_;
    testsupport::NotifySocket socket_;
    GateSim gates_;
    Service service_;
};

}  // namespace bench
