// quorvel: the station library from the command line. Each subcommand reads
// the configuration like the logger does, opens the line, makes its few
// library calls, closes the line and prints.
//
// Exit status: 0 success, 1 failure (also from the library's fatal ends),
// 2 usage error. A change of the console's records not confirmed because
// standard input is no terminal and --yes is missing counts as a usage
// error (2); one declined at the question is a failure (1).
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "catchup/run.h"
#include "cli/commands.h"
#include "cli/configuration_view.h"
#include "cli/format.h"
#include "config/config.h"
#include "fs/descriptors.h"
#include "net/net.h"
#include "publish/publish.h"
#include "report/report.h"
#include "station/station.h"

namespace {

using namespace quorvel;

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// The options of the tool itself, which every subcommand shares.
struct global_options {
  std::string config_path;
  const CLI::Option* config_option = nullptr;
};

// A subcommand: its parser, and what it does once parsed, returning the exit
// status. To add one, write a function that makes its command (as those
// below do) and add it to the list in main().
struct command {
  CLI::App* parser;
  std::function<int()> run;
};

// With -c that file only; else the logger's search, from `path` (may be null).
configuration_load load_as_asked(const global_options& g, station_config* config,
                                 const char* path = nullptr) {
  if (g.config_option->count() > 0) return load_configuration(config, g.config_path.c_str(), {});
  return load_configuration(config, path);
}

// -c names the one file to read; without it the logger's search applies and
// a missing file leaves the defaults. What the load has to say goes to
// standard error as the logger says it: a file that did not open, none at
// all, unknown unit names and values that do not fit.
bool read_configuration(const global_options& g, station_config* config) {
  const bool only_named = g.config_option->count() > 0;
  const configuration_load load = load_as_asked(g, config);
  if (only_named && load.result != 0) {
    const std::string reason =
        load.unopened.empty() ? load.read_error : load.unopened.front().reason;
    std::fprintf(stderr, "quorvel: cannot read the configuration file %s: %s\n",
                 g.config_path.c_str(), reason.c_str());
    return false;
  }
  std::fputs(configuration_notices(load, "quorvel: ").c_str(), stderr);
  return true;
}

// Asks on the terminal before a change of the console's records. Returns
// exit_ok to go on, otherwise the exit status.
int confirm(const char* command, const std::string& question, bool yes) {
  if (yes) return exit_ok;
  if (isatty(STDIN_FILENO) == 0) {
    std::fprintf(stderr,
                 "quorvel %s: not confirmed: standard input is not a terminal; give --yes to "
                 "change the console's records without a question\n",
                 command);
    return exit_usage;
  }
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) std::fputc('\n', stderr);
  if (!cli::is_yes(answer)) {
    std::fputs("Nothing changed.\n", stderr);
    return exit_failure;
  }
  return exit_ok;
}

constexpr int progress_width = 30;

// Takes the bar off its line, so that output to the same terminal starts in
// the first column.
void hide_progress(int total) {
  const std::size_t width = cli::progress_line("history", 0, total, progress_width).size();
  std::fprintf(stderr, "\r%s\r", std::string(width, ' ').c_str());
  std::fflush(stderr);
}

// Draws the bar; a full one is taken off again at once.
void show_progress(int done, int total) {
  const std::string line = cli::progress_line("history", done, total, progress_width);
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  if (done == total) hide_progress(total);
}

// Writes `text` to standard output at once. The signals that end a run by
// default (SIGINT, SIGTERM, SIGHUP) wait while it is written, so that output
// cut short by one ends with a whole line. A standard output that cannot
// take it (a full disk, a closed pipe reader) is told on standard error and
// gives false, rather than losing the text unnoticed.
bool put_out(const std::string& text) {
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
  sigprocmask(SIG_BLOCK, &ending, &previous);
  std::fputs(text.c_str(), stdout);
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const int error = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (!written) {
    std::fprintf(stderr, "quorvel: cannot write the output: %s\n", std::strerror(error));
  }
  return written;
}

// Prints `out` and gives `status`, or failure when it could not be printed.
int finish(const std::string& out, int status) {
  return put_out(out) ? status : exit_failure;
}

// Slots and counts: decimal digits only, from `low` to `high`. CLI11's own
// integers would take 010 as octal, 0x10 as hexadecimal, and signs and
// blanks with them.
CLI::Option* add_decimal_option(CLI::App* parser, const std::string& name, int* value, int low,
                                int high, const std::string& description) {
  CLI::Option* option = parser->add_option_function<std::string>(
      name,
      [value](const std::string& text) {
        std::from_chars(text.data(), text.data() + text.size(), *value);
      },
      description);
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  option->check(CLI::Validator(
      [low, high, range](std::string& text) -> std::string {
        const bool digits = !text.empty() && text.size() <= 9 &&
                            (text.size() == 1 || text.front() != '0') &&
                            std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
        int number = -1;
        if (digits) std::from_chars(text.data(), text.data() + text.size(), number);
        if (digits && number >= low && number <= high) return "";
        return "'" + text + "' is not a decimal number from " + range;
      },
      "DECIMAL " + range));
  option->default_str(std::to_string(*value));
  return option;
}

// The output formats a command offers beside its default, as flags of which
// at most one may be given.
void add_format_flags(CLI::App* parser, cli::output_format* format, const char* instead_of,
                      std::initializer_list<cli::output_format> offered) {
  std::vector<CLI::Option*> flags;
  for (const cli::output_format f : offered) {
    const bool json = f == cli::output_format::json;
    const bool csv = f == cli::output_format::csv;
    const char* name = json ? "--json" : csv ? "--csv" : "--table";
    const char* what = json ? "JSON" : csv ? "CSV" : "an aligned table";
    flags.push_back(parser->add_flag_callback(
        name, [format, f] { *format = f; },
        std::string("Print ") + what + " instead of " + instead_of));
  }
  for (CLI::Option* a : flags) {
    for (CLI::Option* b : flags) {
      if (a != b) a->excludes(b);
    }
  }
}

bool is_option(const std::string& argument) {
  return !argument.empty() && argument.front() == '-';
}

int usage_error(const std::string& problem) {
  std::fprintf(stderr, "quorvel: %s\nRun with --help for more information.\n", problem.c_str());
  return exit_usage;
}

const char* minmax_words(int flags) {
  switch (flags) {
    case RESET_MIN:
      return "minimum";
    case RESET_MAX:
      return "maximum";
    default:
      return "minimum and maximum";
  }
}

std::vector<std::string> names_of(auto targets) {
  std::vector<std::string> names;
  for (const auto& t : targets) names.emplace_back(t.name);
  return names;
}

std::string choices(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// Opens the line, does `work` with it and closes it again, so that the lock is
// held only while the console is used. Returns what `work` returns.
template <typename Work>
auto with_station(const station_config& config, Work work) {
  const station_handle ws = open_weatherstation(config.serial_device);
  auto result = work(ws);
  close_weatherstation(ws);
  return result;
}

constexpr const char* status_footer =
    "Exit status: 0 on success, 1 on failure, 2 on a usage error.";

constexpr const char* confirmation_footer =
    "This changes the console's records. Without --yes it asks on the terminal first; when\n"
    "standard input is not a terminal it refuses with exit status 2.\n"
    "Exit status: 0 on success, 1 on failure or when the answer is no, 2 on a usage error.";

// ---------------------------------------------------------------------------
// The subcommands: for each, its options, what it does, and its parser.
// ---------------------------------------------------------------------------

struct current_options {
  cli::output_format format = cli::output_format::table;
};

int run_current(const global_options& g, const current_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  const current_read r = with_station(config, [&](station_handle ws) {
    return read_current_readings(ws, config, current_set::full);
  });
  std::fputs(warning_lines(r.warnings, "quorvel: ").c_str(), stderr);
  return finish(cli::current_output(r.values, labels_for(config), o.format), exit_ok);
}

command current_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<current_options>();
  CLI::App* parser = app.add_subcommand("current", "Print every current value with its unit");
  add_format_flags(parser, &o->format, "a table",
                   {cli::output_format::csv, cli::output_format::json});
  parser->footer(status_footer);
  return {parser, [&g, o] { return run_current(g, *o); }};
}

struct minmax_options {
  cli::output_format format = cli::output_format::table;
};

int run_minmax(const global_options& g, const minmax_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  const cli::minmax_values v =
      with_station(config, [&](station_handle ws) { return cli::read_minmax(ws, config); });
  return finish(cli::minmax_output(v, labels_for(config), o.format), exit_ok);
}

command minmax_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<minmax_options>();
  CLI::App* parser = app.add_subcommand(
      "minmax",
      "Print every min/max record with its times, the rain maxima and the time of "
      "the last rain total reset");
  add_format_flags(parser, &o->format, "a table",
                   {cli::output_format::csv, cli::output_format::json});
  parser->footer(status_footer);
  return {parser, [&g, o] { return run_minmax(g, *o); }};
}

struct reset_options {
  std::string quantity;
  std::string which;
  bool yes = false;
};

int run_reset(const global_options& g, const reset_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  const cli::reset_target* target = cli::find_reset_target(o.quantity);
  const int flags = o.which == "min"   ? RESET_MIN
                    : o.which == "max" ? RESET_MAX
                                       : RESET_MIN | RESET_MAX;
  // Asked before the line is opened: nobody else waits for the lock while a
  // person decides.
  const std::string question = std::string("Reset the ") + minmax_words(flags) + " of the " +
                               target->title + " to its current value and the console's time?";
  if (const int status = confirm("reset", question, o.yes); status != exit_ok) return status;
  const int done =
      with_station(config, [&](station_handle ws) { return target->reset(ws, flags); });
  if (done != 1) {
    std::fprintf(stderr, "quorvel: no valid sample from the console; the %s record is unchanged\n",
                 target->title);
    return finish("", exit_failure);
  }
  return finish(
      std::string("Reset the ") + minmax_words(flags) + " of the " + target->title + ".\n",
      exit_ok);
}

command reset_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<reset_options>();
  const std::vector<std::string> quantities = names_of(cli::reset_targets());
  CLI::App* parser = app.add_subcommand(
      "reset", "Make the current value the new minimum, maximum or both, at the console's time");
  parser->add_option("QUANTITY", o->quantity, "One of: " + choices(quantities))
      ->required()
      ->check(CLI::IsMember(quantities));
  parser->add_option("WHICH", o->which, "min, max or both")
      ->required()
      ->check(CLI::IsMember({"min", "max", "both"}));
  parser->add_flag("-y,--yes", o->yes, "Do not ask for confirmation");
  parser->footer(confirmation_footer);
  return {parser, [&g, o] { return run_reset(g, *o); }};
}

struct rain_reset_options {
  std::string counter;
  bool yes = false;
};

int run_rain_reset(const global_options& g, const rain_reset_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  const cli::rain_reset_target* target = cli::find_rain_reset_target(o.counter);
  if (const int status = confirm("rain-reset", target->question, o.yes); status != exit_ok) {
    return status;
  }
  with_station(config, [&](station_handle ws) { return target->reset(ws); });
  return finish(std::string(target->done) + "\n", exit_ok);
}

command rain_reset_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<rain_reset_options>();
  const std::vector<std::string> counters = names_of(cli::rain_reset_targets());
  CLI::App* parser =
      app.add_subcommand("rain-reset", "Clear a rain sum or the total, or restart a rain maximum");
  parser
      ->add_option("COUNTER", o->counter,
                   "1h or 24h (clear that sum), 1h-max or 24h-max (make that sum its new "
                   "maximum), total (clear the total)")
      ->required()
      ->check(CLI::IsMember(counters));
  parser->add_flag("-y,--yes", o->yes, "Do not ask for confirmation");
  parser->footer(confirmation_footer);
  return {parser, [&g, o] { return run_rain_reset(g, *o); }};
}

struct history_options {
  int start = 0;
  int count = 175;
  bool info = false;
  cli::output_format format = cli::output_format::csv;
};

// Prints each record as soon as it is read: a walk cut short, by a signal
// or by a console that stops answering, leaves every record read before
// that complete on standard output.
int run_history(const global_options& g, const history_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  const unit_labels units = labels_for(config);
  const std::vector<cli::history_column> columns = cli::history_columns(units);
  return with_station(config, [&](station_handle ws) {
    const history::info info = read_history_info(ws);
    const station_timestamp clock = read_station_clock(ws);
    const history::ring_dating dating = history::date_ring(info, clock, std::time(nullptr));
    if (o.info) {
      return put_out(cli::history_info_output(o.format, info, clock, dating)) ? exit_ok
                                                                              : exit_failure;
    }
    const auto time_of = [&](int slot) {
      return dating.problem.empty() ? history::slot_time(dating.ring, slot) : std::nullopt;
    };
    if (!put_out(cli::history_head(o.format, info, units, columns, dating.problem))) {
      return exit_failure;
    }
    const bool progress = o.count > 0 && isatty(STDERR_FILENO) != 0;
    if (progress) show_progress(0, o.count);
    int done = 0;
    bool written = true;
    read_history_records(
        ws, o.start, o.count, &config, [&](int slot, const history::record& record) {
          if (progress) hide_progress(o.count);
          written = put_out(cli::history_line(o.format, columns, {slot, record, time_of(slot)}));
          ++done;
          if (progress && written) show_progress(done, o.count);
          return written;
        });
    return written ? exit_ok : exit_failure;
  });
}

command history_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<history_options>();
  CLI::App* parser = app.add_subcommand(
      "history", "Print the history bookkeeping values and the records of the history ring");
  add_decimal_option(parser, "--start", &o->start, 0, 174, "First slot, 0 to 174");
  add_decimal_option(parser, "--count", &o->count, 0, 175,
                     "Number of records, 0 to 175, around the ring");
  parser->add_flag("--info", o->info,
                   "Print the bookkeeping values with their meaning, the console's clock and the "
                   "dating of the records, instead of the records");
  add_format_flags(parser, &o->format, "CSV",
                   {cli::output_format::table, cli::output_format::json});
  parser->footer(
      "Each record is printed as soon as it is read, with the local time it was made at: the\n"
      "newest at the bookkeeping's time stamp, each one before it one interval earlier (empty\n"
      "when the bookkeeping does not hold together; the head says why). With --json the\n"
      "output is JSON Lines: a line with the bookkeeping values and the units, then one object\n"
      "per record.\n" +
      std::string(status_footer));
  return {parser, [&g, o] { return run_history(g, *o); }};
}

int run_catch_up_command(const global_options& g, const catch_up_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  return finish("", run_catch_up(config, o));
}

command catch_up_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<catch_up_options>();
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

struct light_options {
  std::string state;
};

int run_light(const global_options& g, const light_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  with_station(config, [&](station_handle ws) { return light(ws, o.state == "on" ? 1 : 0); });
  return finish("Display light " + o.state + ".\n", exit_ok);
}

command light_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<light_options>();
  CLI::App* parser = app.add_subcommand("light", "Switch the display light on or off");
  parser->add_option("STATE", o->state, "on or off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));
  parser->footer(status_footer);
  return {parser, [&g, o] { return run_light(g, *o); }};
}

// A text that the sender would refuse, told before anything is read or sent.
bool too_long(const char* command, const char* what, const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return false;
  std::fprintf(stderr, "quorvel %s: the %s has %zu characters; at most %zu fit\n", command, what,
               text.size(), limit);
  return true;
}

struct aprs_send_options {
  std::string report;
};

int run_aprs_send(const global_options& g, const aprs_send_options& o) {
  if (too_long("aprs-send", "report", o.report, max_aprs_report_length)) return exit_usage;
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  // Told apart from a connection that the server closed before it took the
  // report: that one is not delivered either.
  const aprs_delivery delivery = citizen_weather_deliver(config, o.report);
  for (const std::string& failure : delivery.failures) {
    std::fprintf(stderr, "%s\n", failure.c_str());
  }
  switch (delivery.status) {
    case aprs_delivery_status::delivered:
      return finish("Report sent.\n", exit_ok);
    case aprs_delivery_status::hung_up:
      std::fprintf(stderr, "quorvel: the report was not delivered: %s closed the connection\n",
                   delivery.server.c_str());
      return exit_failure;
    default:
      std::fputs("quorvel: the report was not sent\n", stderr);
      return exit_failure;
  }
}

command aprs_send_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<aprs_send_options>();
  CLI::App* parser = app.add_subcommand(
      "aprs-send", "Send a prepared report line to the first reachable APRS server");
  parser
      ->add_option("REPORT", o->report,
                   "The report, without its line end, at most " +
                       std::to_string(max_aprs_report_length) + " characters")
      ->required();
  parser->footer(status_footer);
  return {parser, [&g, o] { return run_aprs_send(g, *o); }};
}

struct wu_send_options {
  std::string target;
};

int run_wu_send(const global_options& g, const wu_send_options& o) {
  if (too_long("wu-send", "target", o.target, max_http_target_length)) return exit_usage;
  if (o.target.find_first_of("\r\n") != std::string::npos) {
    std::fputs("quorvel wu-send: the target holds a line break (CR or LF)\n", stderr);
    return exit_usage;
  }
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  if (http_request_url(o.target.c_str()) != 0) {
    std::fputs("quorvel: the upload failed\n", stderr);
    return exit_failure;
  }
  return finish("Upload accepted.\n", exit_ok);
}

command wu_send_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<wu_send_options>();
  CLI::App* parser = app.add_subcommand(
      "wu-send", "Send a prepared upload request to the Weather Underground server");
  parser
      ->add_option("TARGET", o->target,
                   "The request target (path and query), at most " +
                       std::to_string(max_http_target_length) + " characters")
      ->required();
  parser->footer(status_footer);
  return {parser, [&g, o] { return run_wu_send(g, *o); }};
}

struct report_options {
  std::string out;
  std::string chart_js = report::default_chart_js;
};

int run_report(const global_options& g, const report_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  report::report_result result;
  if (const std::string e = report::write_report(config, o.out, o.chart_js, &result); !e.empty()) {
    std::fprintf(stderr, "quorvel report: %s\n", e.c_str());
    return exit_failure;
  }
  if (result.skipped > 0) {
    std::fprintf(stderr, "quorvel report: %zu rows left out: their timestamp is no date and time\n",
                 result.skipped);
  }
  std::error_code ignored;
  const std::filesystem::path page = std::filesystem::absolute(result.page, ignored);
  return finish((page.empty() ? result.page : page).string() + "\n", exit_ok);
}

command report_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<report_options>();
  CLI::App* parser = app.add_subcommand(
      "report",
      "Write a page of the logged data (newest reading, the day's extremes, charts of the last "
      "day, week, month and year) from the table weather into a directory");
  parser->add_option("--out", o->out, "The directory of the page (created when missing)")
      ->required();
  parser->add_option("--chart-js", o->chart_js, "The Chart.js file copied beside the page")
      ->capture_default_str();
  parser->footer(
      "Writes DIR/index.html and DIR/chart.min.js, each to a temporary name first and then "
      "renamed, and prints the path of the page. Only reads the database.\n" +
      std::string(status_footer));
  return {parser, [&g, o] { return run_report(g, *o); }};
}

int run_publish(const global_options& g, const publish_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  return finish("", publish_pass(config, o));
}

command publish_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<publish_options>();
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

}  // namespace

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
  const std::string out = o.json
                              ? cli::configuration_json(load, config)
                                        .dump(2, ' ', false, cli::json::error_handler_t::replace) +
                                    "\n"
                              : cli::configuration_table(load, config);
  return finish(out, cli::configuration_status(load));
}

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

namespace {

int run_tool(int argc, char** argv) {
  // Before anything is opened: a closed 1 or 2 must not become the line.
  if (!fs::open_standard_descriptors()) return exit_failure;
  CLI::App app{
      "Reads and manages the console of a weather station on a serial line, and writes a page "
      "of the logged data.",
      "quorvel"};
  app.require_subcommand(0, 1);  // none is a usage error too, told below
  app.fallthrough();             // -c is taken after the subcommand as well
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("quorvel: ") + e.what() + "\nRun with --help for more information.\n";
  });
  global_options g;
  g.config_option =
      app.add_option("-c,--config", g.config_path,
                     "Read this configuration file only (default: the first of ./quorvel.conf, "
                     "/usr/local/etc/quorvel.conf, /etc/quorvel/quorvel.conf, /etc/quorvel.conf; "
                     "else built-in defaults)");

  // In the order that --help lists them.
  const std::vector<command> commands = {
      current_command(app, g),    minmax_command(app, g),    reset_command(app, g),
      rain_reset_command(app, g), history_command(app, g),   catch_up_command(app, g),
      light_command(app, g),      aprs_send_command(app, g), wu_send_command(app, g),
      config_command(app, g),     report_command(app, g),    publish_command(app, g),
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
