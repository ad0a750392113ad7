// quorvel-bit-noise: wrong and unknown values per 10^6 logger runs on a line
// whose bits noise flips, on both wires (bench/soak --bit-noise runs it).
//
//   quorvel-bit-noise [--runs N] [--rates R,R,...] [--burst-rate B --burst-bits L]
//                     [--seed S] [--threads T] [--show] [--replay K]
//
// Each run is the logger's reading of the console and the values of its row:
// the library's own link, protocol and checked reading, against the console
// core of the emulator over the bit-level wires of emulator/wire.h, in
// simulated time (bench/virtual_line.h): no terminal, no process per run, no
// waiting, so that millions of runs take seconds. The console's memory holds
// the known values of bench/known_values.h afresh for each run. Run k uses
// the seed S + k for both wires, so that any run can be repeated alone
// (--replay K prints its row, its warnings and what crossed each wire).
//
// For each rate it prints: the runs; the wrong rows (a column neither the
// console's value nor NULL), as a count and per 10^6 runs, and of them those
// of runs in which the console stored something (its transcript shows a
// write: a read, or a handshake, taken for a write) and the others (a
// corruption that the checks let through); the runs in which the console
// stored something, per 10^6; the runs with an unknown (NULL) column, in
// per cent; and wall/floor, the mean simulated time of a run over the time
// the bytes of a clean run take on the wire. Nothing is extrapolated: the
// figures are counts of the runs made. --show also prints each wrong row
// and how often each kind of warning came.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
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
  long long runs = 1000000;
  std::vector<double> rates = {1e-6, 1e-5, 1e-4, 1e-3};
  double burst_rate = 0;
  int burst_bits = 0;
  unsigned long long seed = 1;
  int threads = 0;
  bool show = false;
  long long replay = -1;
};

struct tally {
  long long runs = 0;
  long long wrong = 0;
  long long wrong_after_write = 0;
  long long unknown = 0;
  long long writes = 0;
  double wall_bits = 0;
  std::map<std::string, long long> warnings;  // by kind, with --show

  void add(const tally& t) {
    runs += t.runs;
    wrong += t.wrong;
    wrong_after_write += t.wrong_after_write;
    unknown += t.unknown;
    writes += t.writes;
    wall_bits += t.wall_bits;
    for (const auto& [kind, n] : t.warnings) warnings[kind] += n;
  }
};

std::vector<std::string> columns_of(const std::string& text) {
  std::vector<std::string> columns;
  std::size_t from = 0;
  for (std::size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1) {
    columns.push_back(text.substr(from, comma - from));
  }
  columns.push_back(text.substr(from));
  return columns;
}

const std::vector<std::string>& expected_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (const std::string& v : expected_columns()) t.push_back("'" + v + "'");
    return t;
  }();
  return texts;
}

struct run_result {
  std::vector<std::string> columns;
  std::vector<std::string> warnings;
  long long wall_bits = 0;
  long long bytes_both_ways = 0;
  bool wrote = false;
  bool wrong = false;
  bool unknown = false;
};

// One run on `line`, which the caller may look into afterwards.
run_result one_run(virtual_line& line, const emulator::line_noise& noise, unsigned long long seed) {
  for (const region_bytes& r : current_value_regions()) {
    line.console().poke_bytes(r.address, r.bytes);
  }
  line.set_noise(noise, seed);
  line.use_on_this_thread();
  const station_config& config = default_configuration;
  const long long start = line.now();
  const current_read read = read_current_readings(0, config, current_set::row);
  run_result result;
  result.wall_bits = line.now() - start;
  result.bytes_both_ways = line.host_sent() + line.host_received();
  result.columns = columns_of(store::value_text(read.values, config));
  result.warnings = read.warnings;
  for (const emulator::transaction& tx : line.console().transactions()) {
    if (tx.type == emulator::transaction::kind::write) result.wrote = true;
  }
  const std::vector<std::string>& expected = expected_texts();
  result.wrong = result.columns.size() != expected.size();
  for (std::size_t c = 0; c < result.columns.size() && c < expected.size(); ++c) {
    if (result.columns[c] == "NULL") {
      result.unknown = true;
    } else if (result.columns[c] != expected[c]) {
      result.wrong = true;
    }
  }
  return result;
}

// A warning without what varies from run to run (the bytes, the values).
std::string kind_of(const std::string& warning) {
  return warning.substr(0, warning.find('('));
}

tally run_rate(const options& opt, const emulator::line_noise& noise) {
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
        const unsigned long long seed = opt.seed + static_cast<unsigned long long>(k);
        virtual_line line;
        const run_result r = one_run(line, noise, seed);
        ++mine.runs;
        mine.wall_bits += static_cast<double>(r.wall_bits);
        if (r.wrote) ++mine.writes;
        if (r.unknown) ++mine.unknown;
        if (r.wrong) {
          ++mine.wrong;
          if (r.wrote) ++mine.wrong_after_write;
        }
        if (!opt.show) continue;
        for (const std::string& w : r.warnings) ++mine.warnings[kind_of(w)];
        if (r.wrong) {
          std::string row;
          for (std::size_t c = 0; c < r.columns.size(); ++c) {
            const bool right = c < expected_texts().size() && r.columns[c] == expected_texts()[c];
            row += (c > 0 ? " " : "") + (right ? std::string(".") : r.columns[c]);
          }
          const std::lock_guard<std::mutex> lock(merge);
          std::printf("wrong row, run %lld (seed %llu)%s: %s\n", k, seed,
                      r.wrote ? ", after a write" : "", row.c_str());
        }
      }
      const std::lock_guard<std::mutex> lock(merge);
      total.add(mine);
    });
  }
  for (std::thread& th : pool) th.join();
  return total;
}

// What run `k` did: its row and warnings, the console's transactions, and
// each wire's bytes as they arrived.
void replay(const options& opt, const emulator::line_noise& noise, long long k) {
  virtual_line line;
  const run_result r = one_run(line, noise, opt.seed + static_cast<unsigned long long>(k));
  std::string row;
  for (const std::string& c : r.columns) row += (row.empty() ? "" : ",") + c;
  std::printf("row: %s\n", row.c_str());
  for (const std::string& w : r.warnings) std::printf("warning: %s\n", w.c_str());
  std::printf("console:");
  for (const emulator::event& e : line.console().transcript()) {
    if (e.type == emulator::event::kind::handshake) {
      std::printf(" H");
      continue;
    }
    std::printf(" %s%03X/%d%s", e.tx.type == emulator::transaction::kind::read ? "R" : "W",
                e.tx.address, e.tx.count, e.tx.complete ? "" : "!");
    for (const unsigned char v : e.tx.values) std::printf(":%02X", v);
  }
  std::printf("\nto the console:");
  for (const unsigned char b : line.console().received()) std::printf(" %02X", b);
  std::printf("\nto the host:");
  for (const auto& [b, at] : line.host_log()) std::printf(" %02X@%lld", b, at);
  std::printf("\n");
}

std::vector<double> parse_rates(const char* text) {
  std::vector<double> rates;
  const char* p = text;
  while (*p != '\0') {
    char* end = nullptr;
    rates.push_back(std::strtod(p, &end));
    if (end == p || rates.back() < 0 || rates.back() > 1) return {};
    p = *end == ',' ? end + 1 : end;
  }
  return rates;
}

int usage() {
  std::fprintf(stderr,
               "usage: quorvel-bit-noise [--runs N] [--rates R,R,...] [--burst-rate B "
               "--burst-bits L] [--seed S] [--threads T] [--show] [--replay K]\n");
  return 2;
}

int run(const options& opt) {
  virtual_line clean_line;
  const run_result clean = one_run(clean_line, {}, opt.seed);
  const auto floor_bits = static_cast<double>(clean.bytes_both_ways * emulator::frame_bits);
  std::printf("clean run: %lld bytes both ways, floor %.1f ms, wall/floor %.4f\n",
              clean.bytes_both_ways, floor_bits * 1000.0 / emulator::bits_per_second,
              static_cast<double>(clean.wall_bits) / floor_bits);
  if (opt.burst_bits > 0) {
    std::printf("bursts: one in %g bit times, %d bits long\n", 1 / opt.burst_rate, opt.burst_bits);
  }
  std::printf("%-9s %10s %7s %10s %12s %8s %11s %10s %10s\n", "BER", "runs", "wrong", "wrong/1e6",
              "after write", "other", "writes/1e6", "unknown %", "wall/floor");
  for (const double rate : opt.rates) {
    const emulator::line_noise noise{rate, opt.burst_rate, opt.burst_bits};
    const tally t = run_rate(opt, noise);
    const double per_million = 1e6 / static_cast<double>(t.runs);
    std::printf("%-9g %10lld %7lld %10.1f %12.1f %8.1f %11.1f %10.3f %10.4f\n", rate, t.runs,
                t.wrong, static_cast<double>(t.wrong) * per_million,
                static_cast<double>(t.wrong_after_write) * per_million,
                static_cast<double>(t.wrong - t.wrong_after_write) * per_million,
                static_cast<double>(t.writes) * per_million,
                100.0 * static_cast<double>(t.unknown) / static_cast<double>(t.runs),
                t.wall_bits / static_cast<double>(t.runs) / floor_bits);
    for (const auto& [kind, n] : t.warnings) std::printf("  %8lld  %s\n", n, kind.c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) {
  using namespace quorvel::bench;
  options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--show") {
      opt.show = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--runs") {
      opt.runs = std::strtoll(value, &end, 10);
    } else if (arg == "--rates") {
      opt.rates = parse_rates(value);
      if (opt.rates.empty()) return usage();
      continue;
    } else if (arg == "--burst-rate") {
      opt.burst_rate = std::strtod(value, &end);
    } else if (arg == "--burst-bits") {
      opt.burst_bits = static_cast<int>(std::strtol(value, &end, 10));
    } else if (arg == "--seed") {
      opt.seed = std::strtoull(value, &end, 10);
    } else if (arg == "--threads") {
      opt.threads = static_cast<int>(std::strtol(value, &end, 10));
    } else if (arg == "--replay") {
      opt.replay = std::strtoll(value, &end, 10);
    } else {
      return usage();
    }
    if (end == nullptr || *end != '\0') return usage();
  }
  if (opt.runs < 1 || opt.rates.empty() || opt.burst_bits < 0) return usage();
  if (opt.replay >= 0) {
    replay(opt, {opt.rates.front(), opt.burst_rate, opt.burst_bits}, opt.replay);
    return 0;
  }
  return run(opt);
}
