// barrier-gate CONFIG [COLOUR]: drives the road barrier gates of one serial
// bus and the traffic-light colour they show, obeying control requests from an
// MQTT broker and publishing a status report about once a second.
#include <cstdlib>

#include <optional>

#include "app/command_options.h"
#include "app/config_loading.h"
#include "app/exit_log.h"
#include "app/service.h"
#include "app/signals.h"
#include "tools/journal_stream.h"

int main(int argc, char** argv) {
    tools::find_journal_streams();
    if (const std::optional<int> status = app::answer_option(argc, argv)) {
        return *status;
    }
    std::atexit(logExit);
    app::install_signal_handling();
    const auto source = app::read_config_source(argc, argv);
    if (!source) {
        return app::kUsageFailureStatus;
    }
    return app::run_service(*source);
}
