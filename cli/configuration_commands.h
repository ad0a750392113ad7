// The subcommand that shows what the logger makes of its configuration:
// config. It never opens the line.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/tool.h"

namespace quorvel::cli {

command config_command(CLI::App& app, const global_options& g);

}  // namespace quorvel::cli
