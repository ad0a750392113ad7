// The subcommands that send a prepared text to a service: aprs-send and
// wu-send; and mqtt-clear, which removes what publish left on the broker.
// None opens the line.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/tool.h"

namespace quorvel::cli {

command aprs_send_command(CLI::App& app, const global_options& g);
command wu_send_command(CLI::App& app, const global_options& g);
command mqtt_clear_command(CLI::App& app, const global_options& g);

}  // namespace quorvel::cli
