// The service from its loaded configuration text to main's exit status: the
// MQTT client, the one gate controller and its polling loop, and the orderly
// end, on the main thread.
#pragma once

#include "app/config_loading.h"

namespace app {

// Runs the service and ends it in order, then returns main's exit status:
// 1. loads the configuration with its warnings (load_config,
//    app/config_load.h), initialises the MQTT client with the broker
//    settings, creates the controller and runs its loop until it returns;
// 2. detaches the controller from the signal thread;
// 3. after a stop signal, keeps the controller to the end of the process (its
//    destructor's lines are no part of that end; the network thread may still
//    hand it a request until the client's teardown); otherwise destroys it;
// 4. shuts the MQTT client down ("offline", the disconnection, the network
//    thread's end), before main returns and the exit functions run;
// 5. returns the stop signal's number after a stop by signal, 0 when the loop
//    returned by itself, and -1 after a std::exception from any of these
//    steps, once "catch exception: " and its text are on standard error.
int run_service(const ConfigSource& source);

}  // namespace app
