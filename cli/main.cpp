// quorvel: the station library from the command line. Each subcommand reads
// the configuration like the logger does, opens the line, makes its few
// library calls, closes the line and prints. The subcommands are in one file
// per group; this file only wires them into one parser.
//
// Exit status: 0 success, 1 failure (also from the library's fatal ends),
// 2 usage error. A change of the console's records not confirmed because
// standard input is no terminal and --yes is missing counts as a usage
// error (2); one declined at the question is a failure (1).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/version.h"
#include "cli/configuration_commands.h"
#include "cli/network_commands.h"
#include "cli/service_commands.h"
#include "cli/station_commands.h"
#include "cli/tool.h"
#include "fs/descriptors.h"

namespace {

using namespace quorvel::cli;

int run_tool(int argc, char** argv) {
  // Before anything is opened: a closed 1 or 2 must not become the line.
  if (!quorvel::fs::open_standard_descriptors()) return exit_failure;
  CLI::App app{
      "Reads and manages the console of a weather station on a serial line, and writes a page "
      "of the logged data.",
      "quorvel"};
  app.require_subcommand(0, 1);  // none is a usage error too, told below
  app.fallthrough();             // -c is taken after the subcommand as well
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("quorvel: ") + e.what() + "\nRun with --help for more information.\n";
  });
  app.set_version_flag("-V,--version", std::string("quorvel ") + quorvel::version,
                       "Print the version and exit");
  global_options g;
  g.config_option =
      app.add_option("-c,--config", g.config_path,
                     "Read this configuration file only (default: the first of ./quorvel.conf, "
                     "/usr/local/etc/quorvel.conf, /etc/quorvel/quorvel.conf, /etc/quorvel.conf; "
                     "else built-in defaults)");

  // In the order that --help lists them.
  const std::vector<command> commands = {
      current_command(app, g),    minmax_command(app, g),         reset_command(app, g),
      rain_reset_command(app, g), history_command(app, g),        catch_up_command(app, g),
      light_command(app, g),      aprs_send_command(app, g),      wu_send_command(app, g),
      config_command(app, g),     setup_database_command(app, g), report_command(app, g),
      publish_command(app, g),    mqtt_clear_command(app, g),     live_command(app, g),
  };
  // After the subcommands, which would take it over as their own.
  app.footer(std::string(status_footer) +
             "\nRun 'quorvel SUBCOMMAND --help' for the options of a subcommand.");

  // Extras are collected rather than refused, to tell an unknown subcommand
  // from a stray argument. The subcommands pass theirs up to here.
  app.allow_extras();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? exit_ok : exit_usage;
  }
  const std::vector<std::string> extras = app.remaining();
  if (app.get_subcommands().empty()) {
    if (!extras.empty() && !is_option(extras.front())) {
      return usage_error("unknown subcommand '" + extras.front() + "'");
    }
    return usage_error(extras.empty() ? std::string("a subcommand is required")
                                      : "unknown option: " + extras.front());
  }
  if (!extras.empty()) {
    return usage_error((is_option(extras.front()) ? "unknown option: " : "unexpected argument: ") +
                       extras.front());
  }

  for (const command& c : commands) {
    if (c.parser->parsed()) return c.run();
  }
  return usage_error("a subcommand is required");  // not reached: one was parsed
}

}  // namespace

// Whatever no subcommand handled ends the run with its cause and status 1
// rather than an abort.
int main(int argc, char** argv) {
  try {
    return run_tool(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel: %s\n", e.what());
    return exit_failure;
  }
}
