// quorvel-soak: logger runs against a fake console whose line is noisy.
//
//   quorvel-soak [--runs N] [--rate R] [--seed S] [--lanes L] [--paced] [--timeout SECONDS]
//
// Each run is the logger's whole run (configuration, station, row) in a
// process of its own, against a console whose memory holds known, valid
// values and whose every outgoing byte is hit with probability R by a random
// fault: dropped, an acknowledgement corrupted, a data byte corrupted with a
// matching or a wrong checksum, a stray byte after it. Run k uses the fault
// seed S + k, so any run can be repeated alone. L lanes (each a console and a
// database of its own) run side by side.
//
// The child runs the logger's own run function with a sleep recorder in
// place of real sleeps: a corrupted wind sample would otherwise cost 10 s a
// retry and a lost handshake a growing back-off, and waiting them out would
// only make the soak slow, not different. The line timeouts stay real: a
// dropped byte costs the host its one-second wait, as on a real line.
//
// Every run ends in one of these classes:
//   right     exit 0, one row, every value that of the console's memory
//   wrong     exit 0, one row with some other value. Split by whether the wire
//             carried a read answer that a sum checksum cannot tell from a
//             right one (a data byte corrupted with its checksum, a stray byte
//             that shifts the data onto a chance match): "undetectable"; any
//             other wrong row is a fault of the host ("detectable", must be 0)
//   failed    exit 1 with a message, no row (the link gave up)
//   hung      still running at the time limit (must be 0)
//   other     anything else, e.g. exit 0 without a row (must be 0)
// One summary line gives the counts; exits 1 when a must-be-0 count is not.
// Without QUORVEL_MYSQL_* in the environment it exits 77 (skipped).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "logger/run.h"
#include "station/sleep.h"

namespace quorvel::bench {
namespace {

constexpr int skipped_status = 77;

// ---------------------------------------------------------------------------
// The child: one logger run with recorded sleeps
// ---------------------------------------------------------------------------

constexpr long long wind_pause_us = 10'000'000;

struct recorded_sleeps {
  long long count = 0;
  long long total_us = 0;
  long long wind_pauses = 0;
};
recorded_sleeps sleeps;  // the child's own; a sleeper is a plain function
const char* sleeps_file = nullptr;

void record_sleep(long long microseconds) {
  ++sleeps.count;
  sleeps.total_us += microseconds;
  if (microseconds == wind_pause_us) ++sleeps.wind_pauses;
}

// Runs at every end of the child, the link's fatal exits included.
void write_sleeps() {
  if (std::FILE* f = std::fopen(sleeps_file, "w")) {
    std::fprintf(f, "%lld %lld %lld\n", sleeps.count, sleeps.total_us, sleeps.wind_pauses);
    std::fclose(f);
  }
}

int child(const char* config, const char* stats) {
  sleeps_file = stats;
  std::atexit(write_sleeps);
  set_sleeper(record_sleep);
  return run_logger(config);
}

// ---------------------------------------------------------------------------
// The parent
// ---------------------------------------------------------------------------

struct options {
  int runs = 500;
  double rate = 0.05;
  unsigned seed = 1;
  int lanes = 8;
  bool paced = false;
  double timeout = 120;
};

struct tally {
  int right = 0, wrong_undetectable = 0, wrong_detectable = 0, failed = 0, hung = 0, other = 0;
  // Of the undetectable wrong rows, those whose run corrupted a data byte
  // with its checksum kept matching; the rest came from shifted data.
  int wrong_matching_corruption = 0;
  emulator::fault_counts injected;
  long long sleeps = 0, sleep_us = 0, wind_pauses = 0;
  double slowest = 0;
};

// The acknowledgements of a read of `count` bytes at `address`, as the
// console answers its five command bytes.
std::vector<unsigned char> read_acks(int address, int count) {
  return {static_cast<unsigned char>(0x00 + ((address >> 12) & 0xF)),
          static_cast<unsigned char>(0x10 + ((address >> 8) & 0xF)),
          static_cast<unsigned char>(0x20 + ((address >> 4) & 0xF)),
          static_cast<unsigned char>(0x30 + (address & 0xF)),
          static_cast<unsigned char>(0x30 + count)};
}

// For each region the logger reads: whether what the console sent holds an
// answer to a read of it that the host would take (five right
// acknowledgements in a row, then data and a checksum that sums rightly)
// with data other than the memory's: a corruption that no sum checksum
// catches. The host takes the bytes after the fifth acknowledgement in order,
// so a dropped or stray byte inside the data shifts them as it shifts the
// window here.
std::vector<bool> undetectable_on_wire(const std::vector<unsigned char>& sent) {
  std::vector<bool> found;
  for (const region_bytes& r : current_value_regions()) {
    const std::vector<unsigned char> acks = read_acks(r.address, static_cast<int>(r.bytes.size()));
    const std::size_t n = r.bytes.size();
    bool any = false;
    for (std::size_t i = 0; i + acks.size() + n + 1 <= sent.size() && !any; ++i) {
      if (!std::equal(acks.begin(), acks.end(), sent.begin() + static_cast<long>(i))) continue;
      const auto data = sent.begin() + static_cast<long>(i + acks.size());
      unsigned sum = 0;
      for (std::size_t k = 0; k < n; ++k) sum += data[static_cast<long>(k)];
      const bool passes = static_cast<unsigned char>(sum) == data[static_cast<long>(n)];
      any = passes && !std::equal(r.bytes.begin(), r.bytes.end(), data);
    }
    found.push_back(any);
  }
  return found;
}

// The region (index into current_value_regions) that column 4 + c comes from.
constexpr int column_region[] = {0, 1, 2, 3, 4, 5, 5, 5, 6, 7, 8, 9, 10, 11, 11};

std::string describe(const emulator::fault_counts& c) {
  return "dropped " + std::to_string(c.dropped) + ", bad ack " + std::to_string(c.bad_ack) +
         ", data matching checksum " + std::to_string(c.data_matching_checksum) +
         ", data wrong checksum " + std::to_string(c.data_wrong_checksum) + ", stray " +
         std::to_string(c.stray);
}

void add(emulator::fault_counts& total, const emulator::fault_counts& c) {
  total.dropped += c.dropped;
  total.bad_ack += c.bad_ack;
  total.data_matching_checksum += c.data_matching_checksum;
  total.data_wrong_checksum += c.data_wrong_checksum;
  total.stray += c.stray;
}

class lane {
 public:
  lane(int index, const options& opt, const db_settings& db)
      : opt_(opt),
        sql_(db),
        database_("quorvel_soak_" + std::to_string(getpid()) + "_" + std::to_string(index)) {
    dir_ = make_work_directory("quorvel-soak");
    create_weather_database(sql_, database_);
    fill_current_values(emu_);
    emu_.set_pacing(opt.paced);
    config_ = write_configuration(dir_, emu_.path(), db, database_);
  }
  ~lane() {
    try {
      sql_.exec("DROP DATABASE IF EXISTS " + database_);
    } catch (const std::exception&) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  lane(const lane&) = delete;
  lane& operator=(const lane&) = delete;

  // Runs number k and adds its outcome.
  void run(int k, tally& t, std::mutex& report) {
    const unsigned seed = opt_.seed + static_cast<unsigned>(k);
    emulator::faults f;
    f.random_fault_rate = opt_.rate;
    f.random_seed = seed;
    emu_.set_faults(f);
    emu_.clear_transcript();
    const std::filesystem::path stats = dir_ / "sleeps";
    std::filesystem::remove(stats);

    const child_result r = run_child({self(), "--child", config_.string(), stats.string()},
                                     dir_ / "stdout", dir_ / "stderr", opt_.timeout);
    emu_.set_faults({});
    const emulator::fault_counts injected = emu_.injected();
    const std::vector<bool> undetectable = undetectable_on_wire(emu_.sent());
    const auto rows = sql_.rows("SELECT * FROM weather");
    sql_.exec("DELETE FROM weather");
    const std::string message = read_file(dir_ / "stdout") + read_file(dir_ / "stderr");

    std::string verdict;
    std::string detail;
    if (r.timed_out) {
      verdict = "hung";
    } else if (r.exited && r.status == 0 && rows.size() == 1 && message.empty()) {
      const std::vector<std::string>& expected = expected_columns();
      // Wrong only where the wire carried an answer no checksum could reject.
      bool explained = true;
      for (std::size_t c = 0; c < expected.size(); ++c) {
        const std::optional<std::string>& value = rows[0].at(c + 3);
        if (value != expected[c]) {
          detail += " column " + std::to_string(c + 4) + " '" + value.value_or("NULL") + "' for '" +
                    expected[c] + "';";
          explained = explained && undetectable.at(static_cast<std::size_t>(column_region[c]));
        }
      }
      if (detail.empty()) {
        verdict = "right";
      } else {
        verdict = explained ? "wrong undetectable" : "wrong detectable";
      }
    } else if (r.exited && r.status == 1 && rows.empty() && !message.empty()) {
      verdict = "failed";
      detail = " " + message;
    } else {
      verdict = "other";
      detail = " exit " + std::to_string(r.status) + " signal " + std::to_string(r.signal) + ", " +
               std::to_string(rows.size()) + " rows, output: " + message;
    }

    long long count = 0, total_us = 0, wind = 0;
    if (std::FILE* s = std::fopen(stats.c_str(), "r")) {
      if (std::fscanf(s, "%lld %lld %lld", &count, &total_us, &wind) != 3)
        count = total_us = wind = 0;
      std::fclose(s);
    }

    const std::lock_guard<std::mutex> lock(report);
    add(t.injected, injected);
    t.sleeps += count;
    t.sleep_us += total_us;
    t.wind_pauses += wind;
    t.slowest = std::max(t.slowest, r.wall_seconds);
    if (verdict == "right") {
      ++t.right;
    } else if (verdict == "wrong undetectable") {
      ++t.wrong_undetectable;
      if (injected.data_matching_checksum > 0) ++t.wrong_matching_corruption;
    } else if (verdict == "wrong detectable") {
      ++t.wrong_detectable;
    } else if (verdict == "failed") {
      ++t.failed;
    } else if (verdict == "hung") {
      ++t.hung;
    } else {
      ++t.other;
    }
    if (verdict != "right") {
      std::fprintf(stderr, "run %d (seed %u): %s;%s faults: %s\n", k, seed, verdict.c_str(),
                   detail.c_str(), describe(injected).c_str());
    }
  }

 private:
  static std::string self() { return std::filesystem::read_symlink("/proc/self/exe"); }

  const options& opt_;
  sql sql_;
  std::string database_;
  std::filesystem::path dir_;
  std::filesystem::path config_;
  emulator::station emu_;
};

int soak(const options& opt) {
  const std::optional<db_settings> db = db_from_environment();
  if (!db) {
    std::printf("quorvel-soak: skipped, QUORVEL_MYSQL_HOST, _PORT, _USER, _PASSWORD not set\n");
    return skipped_status;
  }
  mysql_library_init(0, nullptr, nullptr);  // once, before the lanes' threads

  std::vector<std::unique_ptr<lane>> lanes;
  lanes.reserve(static_cast<std::size_t>(opt.lanes));
  for (int l = 0; l < opt.lanes; ++l) lanes.push_back(std::make_unique<lane>(l, opt, *db));

  tally t;
  std::mutex report;
  std::atomic<int> next{0};
  std::atomic<bool> broken{false};
  std::string error;
  std::vector<std::thread> threads;
  threads.reserve(lanes.size());
  for (auto& l : lanes) {
    threads.emplace_back([&, current = l.get()] {
      try {
        for (int k = next++; k < opt.runs && !broken; k = next++) current->run(k, t, report);
      } catch (const std::exception& e) {
        const std::lock_guard<std::mutex> lock(report);
        broken = true;
        error = e.what();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  lanes.clear();
  mysql_library_end();
  if (broken) {
    std::fprintf(stderr, "quorvel-soak: %s\n", error.c_str());
    return 1;
  }

  std::printf(
      "soak: %d runs, fault rate %g, seeds %u..%u, %s: right %d, wrong undetectable %d (%d with a "
      "checksum-matching corruption), wrong detectable %d, failed %d, hung %d, other %d; faults: "
      "%s; sleeps recorded %lld (%.1f s, wind pauses %lld); slowest run %.1f s\n",
      opt.runs, opt.rate, opt.seed, opt.seed + static_cast<unsigned>(opt.runs) - 1,
      opt.paced ? "paced" : "unpaced", t.right, t.wrong_undetectable, t.wrong_matching_corruption,
      t.wrong_detectable, t.failed, t.hung, t.other, describe(t.injected).c_str(), t.sleeps,
      static_cast<double>(t.sleep_us) / 1e6, t.wind_pauses, t.slowest);
  return t.hung == 0 && t.wrong_detectable == 0 && t.other == 0 ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: quorvel-soak [--runs N] [--rate R] [--seed S] [--lanes L] [--paced] "
               "[--timeout SECONDS]\n");
  return 2;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) {
  using namespace quorvel::bench;
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
  options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    char* end = nullptr;
    if (arg == "--paced") {
      opt.paced = true;
      continue;
    }
    if (value == nullptr) return usage();
    ++i;
    if (arg == "--runs") {
      opt.runs = static_cast<int>(std::strtol(value, &end, 10));
    } else if (arg == "--rate") {
      opt.rate = std::strtod(value, &end);
    } else if (arg == "--seed") {
      opt.seed = static_cast<unsigned>(std::strtoul(value, &end, 10));
    } else if (arg == "--lanes") {
      opt.lanes = static_cast<int>(std::strtol(value, &end, 10));
    } else if (arg == "--timeout") {
      opt.timeout = std::strtod(value, &end);
    } else {
      return usage();
    }
    if (end == value || *end != '\0') return usage();
  }
  if (opt.runs < 1 || opt.lanes < 1 || opt.rate < 0 || opt.rate > 1 || opt.timeout <= 0) {
    return usage();
  }
  opt.lanes = std::min(opt.lanes, opt.runs);
  try {
    return soak(opt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-soak: %s\n", e.what());
    return 1;
  }
}
