// The subcommands that the timers run (catch-up, report and publish), and
// the service (live).
#pragma once

#include <CLI/CLI.hpp>

#include "cli/tool.h"

namespace quorvel::cli {

command catch_up_command(CLI::App& app, const global_options& g);
command report_command(CLI::App& app, const global_options& g);
command publish_command(CLI::App& app, const global_options& g);
command live_command(CLI::App& app, const global_options& g);

}  // namespace quorvel::cli
