// What every subcommand of the quorvel tool shares: the exit statuses, the
// tool's own options, reading the configuration as the logger does, the
// question before a change of the console's records, writing the output,
// and the parsers' common options. The subcommands live in one file per
// group (station_commands, network_commands, service_commands,
// configuration_commands); main.cpp only wires them up.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <initializer_list>
#include <string>

#include "cli/format.h"
#include "config/config.h"
#include "station/station.h"

namespace quorvel::cli {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// The options of the tool itself, which every subcommand shares.
struct global_options {
  std::string config_path;
  const CLI::Option* config_option = nullptr;
};

// A subcommand: its parser, and what it does once parsed, returning the exit
// status. Each group's header declares one function per subcommand that
// adds its parser to the tool and returns it (doc/development.md has the
// recipe).
struct command {
  CLI::App* parser;
  std::function<int()> run;
};

// With -c that file only; else the logger's search, from `path` (may be null).
configuration_load load_as_asked(const global_options& g, station_config* config,
                                 const char* path = nullptr);

// -c names the one file to read; without it the logger's search applies and
// a missing file leaves the defaults. What the load has to say goes to
// standard error as the logger says it: a file that did not open, none at
// all, unknown unit names and values that do not fit.
bool read_configuration(const global_options& g, station_config* config);

// Asks on the terminal before a change of the console's records. Returns
// exit_ok to go on, otherwise the exit status.
int confirm(const char* command, const std::string& question, bool yes);

// Writes `text` to standard output at once. The signals that end a run by
// default (SIGINT, SIGTERM, SIGHUP) wait while it is written, so that output
// cut short by one ends with a whole line. A standard output that cannot
// take it (a full disk, a closed pipe reader) is told on standard error and
// gives false, rather than losing the text unnoticed.
bool put_out(const std::string& text);

// Prints `out` and gives `status`, or failure when it could not be printed.
int finish(const std::string& out, int status);

// "quorvel: PROBLEM" and the hint to --help on standard error; exit_usage.
int usage_error(const std::string& problem);

bool is_option(const std::string& argument);

// Slots and counts: decimal digits only, from `low` to `high`. CLI11's own
// integers would take 010 as octal, 0x10 as hexadecimal, and signs and
// blanks with them.
CLI::Option* add_decimal_option(CLI::App* parser, const std::string& name, int* value, int low,
                                int high, const std::string& description);

// The output formats a command offers beside its default, as flags of which
// at most one may be given.
void add_format_flags(CLI::App* parser, output_format* format, const char* instead_of,
                      std::initializer_list<output_format> offered);

// Opens the line, does `work` with it and closes it again, so that the lock is
// held only while the console is used. Returns what `work` returns.
template <typename Work>
auto with_station(const station_config& config, Work work) {
  const station_handle ws = open_weatherstation(config.serial_device);
  auto result = work(ws);
  close_weatherstation(ws);
  return result;
}

inline constexpr const char* status_footer =
    "Exit status: 0 on success, 1 on failure, 2 on a usage error.";

inline constexpr const char* confirmation_footer =
    "This changes the console's records. Without --yes it asks on the terminal first; when\n"
    "standard input is not a terminal it refuses with exit status 2.\n"
    "Exit status: 0 on success, 1 on failure or when the answer is no, 2 on a usage error.";

}  // namespace quorvel::cli
