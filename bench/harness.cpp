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

// In the order the logger reads them. Written out here, not taken from the
// library's memory map, so that a wrong address there shows as a wrong row.
// clang-format off
const std::vector<region_bytes> current_values = {
  {0x346, {0x47, 0x52}},        // indoor 52.47 - 30 = 22.47 °C
  {0x373, {0x50, 0x26}},        // outdoor 26.50 - 30 = -3.50 °C
  {0x3CE, {0x84, 0x22}},        // dew point 22.84 - 30 = -7.16 °C
  {0x3FB, {0x45}},              // indoor humidity 45 %
  {0x419, {0x80}},              // outdoor humidity 80 %
  // Wind: status 00, speed 0x02C = 4.4 m/s, direction 10 (SW), five more.
  {0x527, {0x00, 0x2C, 0xA0, 0x76, 0x98, 0x0B}},
  {0x3A0, {0x80, 0x24}},        // wind chill 24.80 - 30 = -5.20 °C
  {0x4B4, {0x20, 0x01, 0x00}},  // rain 1 h 1.20 mm
  {0x497, {0x84, 0x12, 0x00}},  // rain 24 h 12.84 mm
  {0x4D2, {0x56, 0x94, 0x12}},  // rain total 1294.56 mm
  {0x5E2, {0x25, 0x01, 0x01}},  // relative pressure 1012.5 hPa
  {0x26B, {0x12}},              // tendency 1 (Rising), forecast 2 (Sunny)
};
// clang-format on

}  // namespace

void fill_current_values(emulator::station& emu) {
  for (const region_bytes& r : current_values) emu.poke_bytes(r.address, r.bytes);
}

const std::vector<std::string>& expected_columns() {
  static const std::vector<std::string> columns = {"22.5", "-3.5",   "-7.2",   "45",     "80",
                                                   "4.4",  "225.0",  "SW",     "-5.2",   "1.2",
                                                   "12.8", "1294.6", "1012.5", "Rising", "Sunny"};
  return columns;
}

const std::vector<region_bytes>& current_value_regions() {
  return current_values;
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
