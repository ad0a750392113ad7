// The subcommands of the configuration: config, which shows what the logger
// makes of it, and setup-database, which writes the database's settings into
// it. Neither opens the line.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/tool.h"

namespace quorvel::cli {

command config_command(CLI::App& app, const global_options& g);
command setup_database_command(CLI::App& app, const global_options& g);

}  // namespace quorvel::cli
