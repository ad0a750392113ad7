// What the benchmark and the fault soak share: the MariaDB server named by
// the environment, a database of their own, a configuration file that points
// the logger at one fake console, the console memory that every run reads,
// and child processes measured from their start to their end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/known_values.h"
#include "emulator/emulator.h"
#include "support/database.h"
#include "support/process.h"  // make_work_directory

namespace quorvel::bench {

// 10 bits a byte (start, 8 data, stop) at 2400 baud.
inline constexpr double byte_time_seconds = 10.0 / 2400.0;

// Fills the regions the logger reads with the known values of
// bench/known_values.h.
void fill_current_values(emulator::station& emu);

// A child process from its start to its end, measured by wait4.
struct child_result {
  bool exited = false;  // ended by exit(); status holds its exit status
  int status = -1;
  int signal = 0;          // the signal that ended it, if one did
  bool timed_out = false;  // still running after the time limit, then killed
  bool killed = false;     // killed at the moment asked for
  double wall_seconds = 0;
  double cpu_seconds = 0;  // user + system
  long peak_rss_kb = 0;
};

// Starts argv[0] with `argv` through quorvel-measure (bench/measure.cpp),
// standard input from /dev/null, standard output and error into the two
// files, no other descriptor (support/process.h); waits at most
// `timeout_seconds`, then kills it. With `kill_after_seconds` (> 0) it kills
// it at that moment if it still runs. Wall time, CPU time and peak resident
// memory are the child's own.
child_result run_child(const std::vector<std::string>& argv, const std::filesystem::path& out,
                       const std::filesystem::path& err, double timeout_seconds,
                       double kill_after_seconds = 0);

std::string read_file(const std::filesystem::path& path);

double median(std::vector<double> values);

}  // namespace quorvel::bench
