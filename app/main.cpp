// barrier-gate CONFIG [COLOUR]: drives the road barrier gates of one serial
// bus and the traffic-light colour they show, obeying control requests from an
// MQTT broker and publishing a status report about once a second.
#include <cstdlib>

#include "app/config_loading.h"
#include "app/exit_log.h"
#include "app/service.h"
#include "app/signals.h"
#include "app/version_option.h"

int main(int argc, char** argv) {
    if (app::answer_version_option(argc, argv)) {
        return 0;
    }
    std::atexit(logExit);
    app::install_signal_handling();
    const auto source = app::read_config_source(argc, argv);
    if (!source) {
        return 0;
    }
    return app::run_service(*source);
}
