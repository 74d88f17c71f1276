// The working directory of a fleet run, as scripts/fleet lays it out and
// bench-fleet reads it:
//
//   meter.json          {"port": P, "user": U, "password": W}: the first
//                       broker, on which the meter publishes every request
//   broker-K/           broker K (1, or 1 and 2 when bridged): pid, its
//                       process id; broker.log, its log through line-stamp
//   restart-at          the moment the brokers were killed (wall_time.h)
//   c-NNN/              controller NNN: config.json, its configuration;
//                       service.pid and gate-sim.pid; gate-sim.log, the
//                       output of the gate-sim of its 4 gates
//
// Plain reads of files; any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "bench/wall_time.h"

namespace bench {

struct FleetController {
    std::string dir;
    std::string self_id;
    std::string control_topic;
    std::string user;     // its user name on the broker
    unsigned short port;  // of the broker it is a client of
    pid_t service_pid;
    pid_t gate_sim_pid;
    std::string gate_sim_log() const { return dir + "/gate-sim.log"; }
};

struct FleetBroker {
    std::string dir;
    pid_t pid;
    std::string log() const { return dir + "/broker.log"; }
};

struct Fleet {
    std::string dir;
    unsigned short port;  // the first broker's
    std::string user;
    std::string password;
    std::vector<FleetBroker> brokers;          // in their order, the first first
    std::vector<FleetController> controllers;  // by their number
};

// Throws std::runtime_error when a file is missing or malformed.
Fleet read_fleet(const std::string& dir);

// The moment in `dir`/restart-at. Throws std::runtime_error.
WallTime read_restart_moment(const std::string& dir);

}  // namespace bench
