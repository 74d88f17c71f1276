// The service start-up: the MQTT client, the one gate controller and its
// polling loop, run on the main thread after the configuration has loaded.
#pragma once

#include "app/config_loading.h"

namespace app {

// Initialises the MQTT client with the broker settings, creates the
// controller and runs its loop. A stop signal ends the process from here with
// the signal's number as exit status; otherwise, when the loop returns, the
// controller is released and this returns. Throws the JSON library's errors
// from the controller's construction, and whatever leaves the loop.
void run_service(ServiceConfig& loaded);

}  // namespace app
