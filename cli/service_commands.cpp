/*
 * Builds the parsers of catch-up, report, publish and live, and returns each with a closure that
 * reads the configuration and hands it to one library call. Except for report, the options struct
 * is the library's own, so the parser fills directly what the call receives. catch-up, publish and
 * live pass on the exit status that their call returns, while report derives its status from an
 * error text. The closures refer to the global options, which must outlive them because parsing
 * fills them in later.
 */
#include "cli/service_commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "catchup/run.h"
#include "live/live.h"
#include "publish/publish.h"
#include "report/report.h"
#include "station/sleep.h"

namespace quorvel::cli {

namespace {

// An unreadable configuration ends the run before the library is called. After that the status is
// the library's own, and finish gets an empty text because nothing is left to print here.
int run_catch_up_command(const global_options& g, const catchup::options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  return finish("", catchup::run(config, o));
}

}  // namespace

command catch_up_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<catchup::options>();
  CLI::App* parser = app.add_subcommand(
      "catch-up",
      "Store the console's history records made since the newest one stored, each once, in the "
      "table weather_history");
  parser->add_flag("-q,--quiet", o->quiet, "Print nothing when all goes well");
  parser->footer(
      "Each record is dated from the history bookkeeping: the newest at its time stamp, each "
      "one before it one interval earlier. Nothing is stored when the bookkeeping does not hold "
      "together or the console's clock is more than 30 minutes from this computer's.\n"
      "Exit status: 0 when every new record is stored, 1 otherwise, 2 on a usage error.");
  return {parser, [&g, o] { return run_catch_up_command(g, *o); }};
}

namespace {

struct report_options {
  std::string out;
  // Stays in force when --chart-js is not given.
  std::string chart_js = report::default_chart_js;
};

int run_report(const global_options& g, const report_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  report::report_result result;
  // An empty text means success, and only then are the fields of result used. Any other text is
  // the cause and ends the run without printing a path.
  if (const std::string e = report::write_report(config, o.out, o.chart_js, &result); !e.empty()) {
    std::fprintf(stderr, "quorvel report: %s\n", e.c_str());
    return exit_failure;
  }
  // Rows left out do not change the exit status, as the page has been written. The notes go to
  // standard error, which leaves the path alone on standard output.
  if (result.skipped > 0) {
    std::fprintf(stderr, "quorvel report: %zu rows left out: their timestamp is no date and time\n",
                 result.skipped);
  }
  if (result.later > 0) {
    std::fprintf(stderr,
                 "quorvel report: %zu %s left out: dated after this computer's clock (the latest "
                 "%s)\n",
                 result.later, result.later == 1 ? "row" : "rows", result.latest.c_str());
  }
  // This form of absolute reports a failure through the error code instead of throwing, and then
  // returns an empty path. In that case the page is printed as write_report gave it. With --out
  // web, run in /srv, the line printed is /srv/web/index.html.
  std::error_code ignored;
  const std::filesystem::path page = std::filesystem::absolute(result.page, ignored);
  return finish((page.empty() ? result.page : page).string() + "\n", exit_ok);
}

}  // namespace

command report_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<report_options>();
  CLI::App* parser = app.add_subcommand(
      "report",
      "Write a page of the logged data (newest reading, the day's extremes, charts of the last "
      "day, week, month and year) from the table weather into a directory");
  parser->add_option("--out", o->out, "The directory of the page (created when missing)")
      ->required();
  // The default is captured from the field as it stands now, so the field must have its initial
  // value before this call for --help to show it.
  parser->add_option("--chart-js", o->chart_js, "The Chart.js file copied beside the page")
      ->capture_default_str();
  parser->footer(
      "Writes DIR/index.html and DIR/chart.min.js, each to a temporary name first and then "
      "renamed, and prints the path of the page. Only reads the database.\n" +
      std::string(status_footer));
  return {parser, [&g, o] { return run_report(g, *o); }};
}

namespace {

int run_publish(const global_options& g, const publish::pass_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  // Whether an output failed or was merely waiting for its pacing is decided inside the pass; its
  // status goes out unchanged.
  return finish("", publish::pass(config, o));
}

}  // namespace

command publish_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<publish::pass_options>();
  CLI::App* parser = app.add_subcommand(
      "publish",
      "Read the console once and send the reading to each enabled service (Citizen Weather "
      "APRS, Weather Underground, MQTT)");
  parser->add_flag("-n,--dry-run", o->dry_run,
                   "Show what would be sent (passwords masked); send nothing, change no state");
  parser->add_flag("-v,--verbose", o->verbose, "Also say what each output did");
  parser->footer(
      "Each failing output prints one line on standard error and the others still run.\n"
      "Exit status: 0 when every enabled output succeeded (or waited for its pacing), 1 when one\n"
      "failed or none is enabled, 2 on a usage error.");
  return {parser, [&g, o] { return run_publish(g, *o); }};
}

namespace {

int run_live_command(const global_options& g, const live::options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  // Its pauses end early when it is told to stop.
  const sleeper previous = set_sleeper(live::pause_unless_stopped);
  // Returns only when the service is over, so what follows is the shutdown.
  const int status = live::run(config, o);
  // Put back whatever the status was, so that the replacement does not outlast the service it
  // belongs to.
  set_sleeper(previous);
  return finish("", status);
}

}  // namespace

command live_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<live::options>();
  CLI::App* parser = app.add_subcommand(
      "live",
      "Run as a service: read the wind every few seconds and the other values at a slower pace, "
      "and send each reading to the MQTT broker as it comes, with the station's health");
  parser->add_flag("-v,--verbose", o->verbose, "Say each read on standard output");
  parser->footer(
      "Reads every LIVE_WIND_INTERVAL and LIVE_OTHERS_INTERVAL seconds, taking the line's lock for "
      "each read only. A lost console or broker is told on standard error and tried again after "
      "5 s, 10 s, ... up to 60 s. SIGTERM or SIGINT ends it, after telling the broker "
      "\"offline\".\n"
      "Exit status: 0 once stopped, 1 when the settings give it nothing to do, 2 on a usage "
      "error.");
  return {parser, [&g, o] { return run_live_command(g, *o); }};
}

}  // namespace quorvel::cli
