// The subcommands that send a prepared text to a service: aprs-send and
// wu-send. Neither opens the line.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/tool.h"

namespace quorvel::cli {

command aprs_send_command(CLI::App& app, const global_options& g);
command wu_send_command(CLI::App& app, const global_options& g);

}  // namespace quorvel::cli
