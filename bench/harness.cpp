#include "bench/harness.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace quorvel::bench {
namespace {

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

void fill_current_values(emulator::station& emu) {
  for (const region_bytes& r : current_value_regions()) emu.poke_bytes(r.address, r.bytes);
}

child_result run_child(const std::vector<std::string>& argv, const std::filesystem::path& out,
                       const std::filesystem::path& err, double timeout_seconds,
                       double kill_after_seconds) {
  const std::filesystem::path measured = out.string() + ".measure";
  std::filesystem::remove(measured);
  std::vector<std::string> text = {QUORVEL_MEASURE_PATH, measured.string()};
  text.insert(text.end(), argv.begin(), argv.end());
  const double start = monotonic_seconds();
  child_process measure(text, {.out = {out}, .err = {err}});
  const bool killing = kill_after_seconds > 0 && kill_after_seconds < timeout_seconds;
  const double limit = killing ? kill_after_seconds : timeout_seconds;
  const child_end end =
      measure.wait(std::chrono::milliseconds(static_cast<long long>(limit * 1000)));
  child_result result;
  if (end.timed_out) {  // the measured child dies with quorvel-measure
    (killing ? result.killed : result.timed_out) = true;
    result.wall_seconds = monotonic_seconds() - start;
    return result;
  }
  if (end.status != 0) {
    throw std::runtime_error("quorvel-measure failed: " + read_file(err));
  }

  int exit_status = -1;
  long long wall_ns = 0, cpu_us = 0;
  long rss_kb = 0;
  std::istringstream line(read_file(measured));
  if (!(line >> exit_status >> result.signal >> wall_ns >> cpu_us >> rss_kb)) {
    throw std::runtime_error("no result from quorvel-measure in " + measured.string());
  }
  result.exited = exit_status >= 0;
  result.status = exit_status;
  result.wall_seconds = static_cast<double>(wall_ns) / 1e9;
  result.cpu_seconds = static_cast<double>(cpu_us) / 1e6;
  result.peak_rss_kb = rss_kb;
  return result;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace quorvel::bench
