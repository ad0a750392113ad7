#include "cli/configuration_commands.h"

#include <memory>
#include <string>

#include "cli/configuration_view.h"

namespace quorvel::cli {

namespace {

struct config_options {
  std::string file;
  const CLI::Option* file_option = nullptr;
  bool json = false;
};

// What the logger would read: the file found, every setting and its line,
// every problem. It never touches the line.
int run_config(const global_options& g, const config_options& o) {
  if (g.config_option->count() > 0 && o.file_option->count() > 0) {
    return usage_error("config: give the file either with -c or as FILE, not both");
  }
  station_config config;
  const configuration_load load =
      load_as_asked(g, &config, o.file_option->count() > 0 ? o.file.c_str() : nullptr);
  // A path or key need not be valid UTF-8; JSON shows such bytes replaced.
  const std::string out =
      o.json
          ? configuration_json(load, config).dump(2, ' ', false, json::error_handler_t::replace) +
                "\n"
          : configuration_table(load, config);
  return finish(out, configuration_status(load));
}

}  // namespace

command config_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<config_options>();
  CLI::App* parser = app.add_subcommand(
      "config",
      "Show the configuration file read, every setting with the line it came from, and every "
      "line ignored or not taken as written");
  o->file_option = parser->add_option(
      "FILE", o->file,
      "The file as quorvel-logger takes it: tried first, then the fixed places (-c: this file "
      "only)");
  parser->add_flag("--json", o->json, "Print JSON instead of a table");
  parser->footer(
      "Passwords show as ***. Exit status: 0 when there is no problem, 1 when there is any (a "
      "file\nthat did not open, no file at all, a line ignored or not taken as written), 2 on a "
      "usage error.");
  return {parser, [&g, o] { return run_config(g, *o); }};
}

}  // namespace quorvel::cli
