// quorvel: the station library from the command line. Each subcommand reads
// the configuration like the logger does, opens the line, makes its few
// library calls, closes the line and prints.
//
// Exit status: 0 success, 1 failure (also from the library's fatal ends),
// 2 usage error. A change of the console's records not confirmed because
// standard input is no terminal and --yes is missing counts as a usage
// error (2); one declined at the question is a failure (1).
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/format.h"
#include "config/config.h"
#include "net/net.h"
#include "process/descriptors.h"
#include "station/station.h"

namespace {

using namespace quorvel;

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// -c names the one file to read; without it the logger's search applies and
// a missing file leaves the defaults.
bool load_configuration(const CLI::Option* option, const std::string& path,
                        station_config* config) {
  if (option->count() == 0) {
    get_configuration(config, nullptr);
    return true;
  }
  if (get_configuration_from(config, path.c_str(), {}) == 0) return true;
  // The loader only says that it failed; ask the file why.
  std::FILE* probe = std::fopen(path.c_str(), "r");
  const int error = errno;
  if (probe != nullptr) std::fclose(probe);
  std::fprintf(stderr, "quorvel: cannot read the configuration file %s: %s\n", path.c_str(),
               probe == nullptr ? std::strerror(error) : "not a readable file");
  return false;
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

void show_progress(int done, int total) {
  const std::string line = cli::progress_line("history", done, total, 30);
  std::fprintf(stderr, "\r%s", line.c_str());
  if (done == total) std::fprintf(stderr, "\r%s\r", std::string(line.size(), ' ').c_str());
  std::fflush(stderr);
}

// Prints `out`; a standard output that cannot take it (a full disk, a closed
// pipe reader) turns success into failure rather than losing it unnoticed.
int finish(const std::string& out, int status) {
  std::fputs(out.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int error = errno;
    std::fprintf(stderr, "quorvel: cannot write the output: %s\n", std::strerror(error));
    return exit_failure;
  }
  return status;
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

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed 1 or 2 must not become the line.
  if (!open_standard_descriptors()) return exit_failure;
  CLI::App app{"Reads and manages the console of a weather station on a serial line.", "quorvel"};
  app.require_subcommand(0, 1);  // none is a usage error too, told below
  app.fallthrough();             // -c is taken after the subcommand as well
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("quorvel: ") + e.what() + "\nRun with --help for more information.\n";
  });
  app.footer(
      "Exit status: 0 on success, 1 on failure, 2 on a usage error.\n"
      "Run 'quorvel SUBCOMMAND --help' for the options of a subcommand.");

  const std::string confirmation_footer =
      "This changes the console's records. Without --yes it asks on the terminal first; when\n"
      "standard input is not a terminal it refuses with exit status 2.\n"
      "Exit status: 0 on success, 1 on failure or when the answer is no, 2 on a usage error.";

  std::string config_path;
  const CLI::Option* config_option =
      app.add_option("-c,--config", config_path,
                     "Read this configuration file only (default: the first of ./quorvel.conf, "
                     "/usr/local/etc/quorvel.conf, /etc/quorvel.conf; else built-in defaults)");

  bool json = false;
  bool yes = false;

  CLI::App* current = app.add_subcommand("current", "Print every current value with its unit");
  current->add_flag("--json", json, "Print JSON instead of a table");

  CLI::App* minmax = app.add_subcommand(
      "minmax",
      "Print every min/max record with its times, the rain maxima and the time of "
      "the last rain total reset");
  minmax->add_flag("--json", json, "Print JSON instead of a table");

  const std::vector<std::string> quantities = names_of(cli::reset_targets());
  std::string quantity;
  std::string which;
  CLI::App* reset = app.add_subcommand(
      "reset", "Make the current value the new minimum, maximum or both, at the console's time");
  reset->add_option("QUANTITY", quantity, "One of: " + choices(quantities))
      ->required()
      ->check(CLI::IsMember(quantities));
  reset->add_option("WHICH", which, "min, max or both")
      ->required()
      ->check(CLI::IsMember({"min", "max", "both"}));
  reset->add_flag("-y,--yes", yes, "Do not ask for confirmation");
  reset->footer(confirmation_footer);

  const std::vector<std::string> counters = names_of(cli::rain_reset_targets());
  std::string counter;
  CLI::App* rain_reset =
      app.add_subcommand("rain-reset", "Clear a rain sum or the total, or restart a rain maximum");
  rain_reset
      ->add_option("COUNTER", counter,
                   "1h or 24h (clear that sum), 1h-max or 24h-max (make that sum its new "
                   "maximum), total (clear the total)")
      ->required()
      ->check(CLI::IsMember(counters));
  rain_reset->add_flag("-y,--yes", yes, "Do not ask for confirmation");
  rain_reset->footer(confirmation_footer);

  int start = 0;
  int count = 175;
  CLI::App* history = app.add_subcommand(
      "history", "Print the history bookkeeping values and the records of the history ring");
  history->add_option("--start", start, "First slot, 0 to 174")
      ->check(CLI::Range(0, 174))
      ->capture_default_str();
  history->add_option("--count", count, "Number of records, 0 to 175, around the ring")
      ->check(CLI::Range(0, 175))
      ->capture_default_str();
  history->add_flag("--json", json, "Print JSON instead of CSV");

  std::string switch_to;
  CLI::App* light_command = app.add_subcommand("light", "Switch the display light on or off");
  light_command->add_option("STATE", switch_to, "on or off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));

  std::string report;
  CLI::App* aprs_send = app.add_subcommand(
      "aprs-send", "Send a prepared report line to the first reachable APRS server");
  aprs_send
      ->add_option("REPORT", report,
                   "The report, without its line end, at most " +
                       std::to_string(max_aprs_report_length) + " characters")
      ->required();

  std::string target;
  CLI::App* wu_send = app.add_subcommand(
      "wu-send", "Send a prepared upload request to the Weather Underground server");
  wu_send
      ->add_option("TARGET", target,
                   "The request target (path and query), at most " +
                       std::to_string(max_http_target_length) + " characters")
      ->required();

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

  // Checks that need no file or station.
  if (aprs_send->parsed() && report.size() > max_aprs_report_length) {
    std::fprintf(stderr, "quorvel aprs-send: the report has %zu characters; at most %zu fit\n",
                 report.size(), max_aprs_report_length);
    return exit_usage;
  }
  if (wu_send->parsed() && target.size() > max_http_target_length) {
    std::fprintf(stderr, "quorvel wu-send: the target has %zu characters; at most %zu fit\n",
                 target.size(), max_http_target_length);
    return exit_usage;
  }

  station_config config;
  if (!load_configuration(config_option, config_path, &config)) return exit_failure;
  const cli::unit_labels units = cli::labels_for(config);

  // Questions come before the line is opened: nobody else waits for the
  // lock while a person decides.
  const cli::reset_target* reset_target = nullptr;
  int reset_flags = 0;
  if (reset->parsed()) {
    reset_target = cli::find_reset_target(quantity);
    reset_flags = which == "min" ? RESET_MIN : which == "max" ? RESET_MAX : RESET_MIN | RESET_MAX;
    const std::string question = std::string("Reset the ") + minmax_words(reset_flags) +
                                 " of the " + reset_target->title +
                                 " to its current value and the console's time?";
    if (const int status = confirm("reset", question, yes); status != exit_ok) return status;
  }
  const cli::rain_reset_target* rain_target = nullptr;
  if (rain_reset->parsed()) {
    rain_target = cli::find_rain_reset_target(counter);
    if (const int status = confirm("rain-reset", rain_target->question, yes); status != exit_ok) {
      return status;
    }
  }

  if (aprs_send->parsed()) {
    if (citizen_weather_send(&config, report.c_str()) != 0) {
      std::fputs("quorvel: the report was not sent\n", stderr);
      return exit_failure;
    }
    return finish("Report sent.\n", exit_ok);
  }
  if (wu_send->parsed()) {
    if (http_request_url(target.c_str()) != 0) {
      std::fputs("quorvel: the upload failed\n", stderr);
      return exit_failure;
    }
    return finish("Upload accepted.\n", exit_ok);
  }

  const station_handle ws = open_weatherstation(config.serial_device);
  int status = exit_ok;
  std::string out;
  if (current->parsed()) {
    const cli::current_values v = cli::read_current(ws, config);
    out = json ? cli::current_json(v, units).dump(2) + "\n" : cli::current_table(v, units);
  } else if (minmax->parsed()) {
    const cli::minmax_values v = cli::read_minmax(ws, config);
    out = json ? cli::minmax_json(v, units).dump(2) + "\n" : cli::minmax_table(v, units);
  } else if (history->parsed()) {
    const history::info info = cli::read_info(ws);
    const bool progress = count > 0 && isatty(STDERR_FILENO) != 0;
    if (progress) show_progress(0, count);
    const std::vector<cli::history_entry> records =
        cli::read_records(ws, config, start, count, progress ? show_progress : nullptr);
    out = json ? cli::history_json(info, records, units).dump(2) + "\n"
               : cli::history_csv(info, records, units);
  } else if (reset->parsed()) {
    if (reset_target->reset(ws, reset_flags) == 1) {
      out = std::string("Reset the ") + minmax_words(reset_flags) + " of the " +
            reset_target->title + ".\n";
    } else {
      std::fprintf(stderr,
                   "quorvel: no valid sample from the console; the %s record is unchanged\n",
                   reset_target->title);
      status = exit_failure;
    }
  } else if (rain_reset->parsed()) {
    rain_target->reset(ws);
    out = std::string(rain_target->done) + "\n";
  } else if (light_command->parsed()) {
    light(ws, switch_to == "on" ? 1 : 0);
    out = "Display light " + switch_to + ".\n";
  }
  close_weatherstation(ws);
  return finish(out, status);
}
