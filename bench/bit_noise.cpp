// quorvel-bit-noise: wrong and unknown values per 10^6 logger runs on a line
// whose bits noise flips, on both wires.
//
//   quorvel-bit-noise [--runs N] [--rates R,R,...] [--burst-rate B --burst-bits L]
//                     [--seed S] [--threads T]
//
// Each run is the logger's reading of the console and the values of its row,
// the library's own link, protocol and current-readings code, against the
// console core of the emulator over the bit-level wires of emulator/wire.h,
// in simulated time (bench/virtual_line.h): no terminal, no process per run,
// no waiting. The console's memory holds the soak's known values
// (bench/harness.cpp) afresh for each run. Run k at a rate uses the seed
// S + k for both wires, so any run can be repeated alone.
//
// For each rate it prints: the runs; the wrong rows (a column that is neither
// the console's value nor NULL), per 10^6 runs, and of them those of runs in
// which the console took a command for a write (its transcript shows one)
// and the others (a corruption that the checksum let through); the runs with
// an unknown (NULL) column, in per cent; and wall/floor, the mean simulated
// time of a run over the time the bytes of a clean run take on the wire.
// Nothing is extrapolated: the figures are counts of the runs made.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/known_values.h"
#include "bench/virtual_line.h"
#include "config/config.h"
#include "station/station.h"
#include "store/weather_row.h"

namespace quorvel::bench {
namespace {

struct options {
  long long runs = 100000;
  std::vector<double> rates = {1e-6, 1e-5, 1e-4, 1e-3};
  double burst_rate = 0;
  int burst_bits = 0;
  unsigned long long seed = 1;
  int threads = 0;
};

struct tally {
  long long runs = 0;
  long long wrong = 0;
  long long wrong_after_write = 0;
  long long unknown = 0;
  long long writes = 0;  // runs in which the console stored something
  double wall_bits = 0;
  long long bits_flipped = 0;

  void add(const tally& t) {
    runs += t.runs;
    wrong += t.wrong;
    wrong_after_write += t.wrong_after_write;
    unknown += t.unknown;
    writes += t.writes;
    wall_bits += t.wall_bits;
    bits_flipped += t.bits_flipped;
  }
};

std::vector<std::string> expected_texts() {
  std::vector<std::string> texts;
  for (const std::string& v : expected_columns()) texts.push_back("'" + v + "'");
  return texts;
}

std::vector<std::string> split_columns(const std::string& text) {
  std::vector<std::string> columns;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    columns.push_back(text.substr(from, comma - from));
    if (comma == std::string::npos) return columns;
    from = comma + 1;
  }
}

struct run_result {
  std::vector<std::string> columns;
  long long wall_bits = 0;
  long long bytes_both_ways = 0;
  bool wrote = false;
  long long bits_flipped = 0;
  std::vector<std::string> warnings;
};

run_result one_run(const emulator::line_noise& noise, unsigned long long seed) {
  virtual_line line;
  for (const region_bytes& r : current_value_regions()) {
    line.console().poke_bytes(r.address, r.bytes);
  }
  line.set_noise(noise, seed);
  line.use_on_this_thread();
  const station_config& config = default_configuration;
  const long long start = line.now();
  const current_read readings = read_current_readings(0, config, current_set::row);
  run_result result;
  result.wall_bits = line.now() - start;
  result.bytes_both_ways = line.host_sent() + line.host_received();
  result.columns = split_columns(value_text(readings.values, config));
  result.warnings = readings.warnings;
  for (const emulator::transaction& tx : line.console().transactions()) {
    if (tx.type == emulator::transaction::kind::write) result.wrote = true;
  }
  result.bits_flipped =
      line.to_console().counts().bits_flipped + line.to_host().counts().bits_flipped;
  return result;
}

tally run_rate(const options& opt, const emulator::line_noise& noise) {
  const std::vector<std::string> expected = expected_texts();
  std::atomic<long long> next{0};
  std::mutex merge;
  tally total;
  const int threads = opt.threads > 0
                          ? opt.threads
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      tally mine;
      for (long long k = next++; k < opt.runs; k = next++) {
        const run_result r = one_run(noise, opt.seed + static_cast<unsigned long long>(k));
        ++mine.runs;
        mine.wall_bits += static_cast<double>(r.wall_bits);
        mine.bits_flipped += r.bits_flipped;
        if (r.wrote) ++mine.writes;
        bool wrong = r.columns.size() != expected.size();
        bool unknown = false;
        for (std::size_t c = 0; c < r.columns.size() && c < expected.size(); ++c) {
          if (r.columns[c] == "NULL") {
            unknown = true;
          } else if (r.columns[c] != expected[c]) {
            wrong = true;
          }
        }
        if (wrong && std::getenv("QUORVEL_BIT_NOISE_WRONG") != nullptr) {
          std::string row;
          for (std::size_t c = 0; c < r.columns.size(); ++c) {
            row += (c < expected.size() && r.columns[c] == expected[c]) ? "." : r.columns[c];
            row += ' ';
          }
          const std::lock_guard<std::mutex> lock(merge);
          std::fprintf(stderr, "WRONG seed %llu wrote %d: %s\n",
                       opt.seed + static_cast<unsigned long long>(k), r.wrote ? 1 : 0, row.c_str());
        }
        if (wrong) {
          ++mine.wrong;
          if (r.wrote) ++mine.wrong_after_write;
        }
        if (unknown) ++mine.unknown;
        if (std::getenv("QUORVEL_BIT_NOISE_WARNINGS") != nullptr) {
          for (const std::string& w : r.warnings) {
            std::string kind = w.substr(0, w.find('('));
            const std::lock_guard<std::mutex> lock(merge);
            std::fprintf(stderr, "W %s\n", kind.c_str());
          }
        }
      }
      const std::lock_guard<std::mutex> lock(merge);
      total.add(mine);
    });
  }
  for (std::thread& th : pool) th.join();
  return total;
}

std::vector<double> parse_rates(const char* text) {
  std::vector<double> rates;
  const char* p = text;
  while (*p != '\0') {
    char* end = nullptr;
    rates.push_back(std::strtod(p, &end));
    if (end == p) return {};
    p = *end == ',' ? end + 1 : end;
  }
  return rates;
}

int usage() {
  std::fprintf(stderr,
               "usage: quorvel-bit-noise [--runs N] [--rates R,R,...] [--burst-rate B "
               "--burst-bits L] [--seed S] [--threads T]\n");
  return 2;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) {
  using namespace quorvel::bench;
  options opt;
  for (int i = 1; i + 1 < argc + 1; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--runs") {
      opt.runs = std::atoll(value);
    } else if (arg == "--rates") {
      opt.rates = parse_rates(value);
    } else if (arg == "--burst-rate") {
      opt.burst_rate = std::strtod(value, nullptr);
    } else if (arg == "--burst-bits") {
      opt.burst_bits = std::atoi(value);
    } else if (arg == "--seed") {
      opt.seed = std::strtoull(value, nullptr, 10);
    } else if (arg == "--threads") {
      opt.threads = std::atoi(value);
    } else {
      return usage();
    }
  }
  if (opt.runs < 1 || opt.rates.empty()) return usage();
  if (const char* replay = std::getenv("QUORVEL_BIT_NOISE_REPLAY")) {
    quorvel::emulator::line_noise noise;
    noise.bit_error_rate = opt.rates[0];
    quorvel::bench::virtual_line line;
    for (const region_bytes& r : current_value_regions())
      line.console().poke_bytes(r.address, r.bytes);
    line.set_noise(noise, std::strtoull(replay, nullptr, 10));
    line.use_on_this_thread();
    const quorvel::current_read rd = quorvel::read_current_readings(
        0, quorvel::default_configuration, quorvel::current_set::row);
    std::printf("%s\n", quorvel::value_text(rd.values, quorvel::default_configuration).c_str());
    for (const auto& e : line.console().transcript()) {
      if (e.type == quorvel::emulator::event::kind::handshake) {
        std::printf("H ");
        continue;
      }
      std::printf(
          "\n%s %03X n%d c%d:", e.tx.type == quorvel::emulator::transaction::kind::read ? "R" : "W",
          e.tx.address, e.tx.count, e.tx.complete);
      for (auto v : e.tx.values) std::printf(" %02X", v);
    }
    std::printf("\nreceived:");
    for (auto b : line.console().received()) std::printf(" %02X", b);
    std::printf("\nhost got:");
    for (auto b : line.host_log()) std::printf(" %02X@%lld", b.first, b.second);
    std::printf("\nsent:");
    for (auto b : line.console().sent()) std::printf(" %02X", b);
    std::printf("\n");
    return 0;
  }

  // The floor: the bytes of a run on a clean line, each way, at 10 bits each.
  const run_result clean = one_run({}, opt.seed);
  const double floor_bits =
      static_cast<double>(clean.bytes_both_ways * quorvel::emulator::frame_bits);
  std::printf("clean run: %lld bytes both ways, floor %.1f ms, wall/floor %.4f\n",
              clean.bytes_both_ways, floor_bits * 1000.0 / quorvel::emulator::bits_per_second,
              static_cast<double>(clean.wall_bits) / floor_bits);
  std::printf("%-9s %10s %12s %14s %14s %12s %12s %10s\n", "BER", "runs", "wrong/1e6",
              "after write", "other", "writes/1e6", "unknown %", "wall/floor");
  for (const double rate : opt.rates) {
    quorvel::emulator::line_noise noise;
    noise.bit_error_rate = rate;
    noise.burst_rate = opt.burst_rate;
    noise.burst_bits = opt.burst_bits;
    const tally t = run_rate(opt, noise);
    const double per_million = 1e6 / static_cast<double>(t.runs);
    std::printf("%-9g %10lld %12.1f %14.1f %14.1f %12.1f %12.3f %10.4f\n", rate, t.runs,
                static_cast<double>(t.wrong) * per_million,
                static_cast<double>(t.wrong_after_write) * per_million,
                static_cast<double>(t.wrong - t.wrong_after_write) * per_million,
                static_cast<double>(t.writes) * per_million,
                100.0 * static_cast<double>(t.unknown) / static_cast<double>(t.runs),
                t.wall_bits / static_cast<double>(t.runs) / floor_bits);
    std::fflush(stdout);
  }
  return 0;
}
