// quorvel publish: one read of the console, handed to every output that the
// configuration enables (the Citizen Weather APRS report, the Weather
// Underground upload, ...).
//
// An output is one function over plain records: it gets the reading, the
// configuration and the run's options, builds what its service wants, sends
// it (or, in a dry run, only shows it) and says how that went. It prints
// nothing itself; the pass prints its notes and its one-line failure, named
// after the output. One output's failure never stops the others.
//
// To add an output: write its send function, give it a switch in
// publish_settings (config/config.h: an int with its yes/no row in
// visit_settings), and add one row to the list in publish.cpp. A value that
// the output refuses has its rule in config/checks.h, named in its settings
// row, and what only the output knows (a key it needs set, keys that go
// together) its settings check: quorvel config shows both, and the send
// function checks both first.
#pragma once

#include <ctime>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "net/net.h"
#include "station/current.h"

namespace quorvel::publish {

// What every output gets. The values are in the library's base units
// whatever the configuration chooses for the other programs: °C, %, m/s,
// degrees, mm, hPa; an output converts them with the unit table
// (config/units.h) into the units its service asks for.
struct pass_reading {
  // The row set of readings (no absolute pressure, no correction). Wind
  // speed and direction are NaN when the console gave no valid sample.
  current_readings values;
  std::time_t time = 0;  // when the values were read
  // Rain since local midnight, mm: counted from the first run of the local
  // day on (the state file keeps the count). NaN when not known.
  double rain_today = std::numeric_limits<double>::quiet_NaN();
};

struct pass_options {
  bool dry_run = false;      // build and show what would be sent; no network, no state change
  bool verbose = false;      // also tell what each output did, and why one was skipped
  net_time_limits limits{};  // every output's network waits
  // The time a reading is taken at; empty: the system clock.
  std::function<std::time_t()> clock{};
};

// How one output went.
struct send_result {
  bool ok = true;
  std::string error;  // when not ok: one line, without the output's name
  // Lines for standard output, each ending in "\n": in a dry run what would
  // be sent (passwords masked), with --verbose what was done.
  std::string shown;
};

using sender = send_result (*)(const pass_reading& reading, const station_config& config,
                               const pass_options& options);

// What keeps an output from running with `config` beyond each value's rule,
// as one line naming the key; empty when nothing does.
using settings_check = std::string (*)(const station_config& config);

struct output {
  std::string_view name;           // in every message about it: "citizen-weather"
  std::string_view key;            // the configuration key that enables it
  int publish_settings::*enabled;  // its switch in station_config::publish; non-zero: it runs
  // The least time between two sends that the service allows, in seconds;
  // 0 for none. The pass keeps the time of the last send in the state file
  // and skips the output when called sooner.
  int min_interval;
  sender send;
  settings_check check;  // nullptr: nothing beyond the values' rules
};

// Every output, in the order they run.
std::span<const output> outputs();

// What keeps each enabled output from running, by its check, each as
// "NAME: PROBLEM"; empty when nothing does. quorvel config shows them.
std::vector<std::string> settings_problems(const station_config& config);

// The whole of `quorvel publish` once the configuration is loaded: takes the
// state file's lock (not in a dry run), opens the line, reads the row set
// in base units, closes the line, counts the rain of the day, runs each
// enabled output, and writes the state file back (not in a dry run).
//
// Prints the outputs' notes on standard output and each failure as one line
// "quorvel publish: NAME: ERROR" on standard error. Returns the exit status:
// 0 when every enabled output succeeded or was skipped for its pacing, 1 when
// one failed, none is enabled, or the state file could not be written. A
// failing station link ends the process, as in every program of the tree.
int pass(const station_config& config, const pass_options& options);

// The readings of one pass, from an open line: read_current_readings of
// `set` with the units of `config` replaced by the base units; `previous`
// (may be null), in base units too, is what SPIKE compares with.
current_read read_values(station_handle ws, const station_config& config,
                         current_set set = current_set::row,
                         const current_readings* previous = nullptr);

}  // namespace quorvel::publish
