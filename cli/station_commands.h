// The subcommands that read the console or change its records: current,
// minmax, reset, rain-reset, history and light. Each adds its parser to the
// tool and returns it with what it does.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/tool.h"

namespace quorvel::cli {

command current_command(CLI::App& app, const global_options& g);
command minmax_command(CLI::App& app, const global_options& g);
command reset_command(CLI::App& app, const global_options& g);
command rain_reset_command(CLI::App& app, const global_options& g);
command history_command(CLI::App& app, const global_options& g);
command light_command(CLI::App& app, const global_options& g);

}  // namespace quorvel::cli
