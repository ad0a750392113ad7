// quorvel-soak: logger runs against a fake console whose line is noisy and a
// database server that is paused, killed and refused.
//
//   quorvel-soak [--runs N] [--rate R] [--bit-rate B] [--seed S] [--lanes L] [--paced]
//                [--timeout SECONDS] [--no-db-faults]
//
// Each run is the logger's whole run (configuration, station, row, spool) in
// a process of its own, against a console whose memory holds known, valid
// values and whose every outgoing byte is hit with probability R by a random
// fault: dropped, an acknowledgement corrupted, a data byte corrupted with a
// matching or a wrong checksum, a stray byte after it. Run k uses the seed
// S + k, for the line's faults and for its own: so any run can be repeated
// alone. L lanes (each a console, a spool and a database of its own) run side
// by side. The soak starts a MariaDB server of its own.
//
// With --bit-rate B the console's line flips bits as well, on both wires
// (emulator/wire.h: each bit time with probability B), so that the host's
// bytes are hit too; --rate 0 leaves the bit noise alone. (The wrong rows
// per million runs of bit noise alone are quorvel-bit-noise's: bench/soak
// --bit-noise.)
//
// Database faults, unless --no-db-faults: all through the soak the server is
// now and then paused (SIGSTOP, for up to 3 s, then SIGCONT) or killed
// (SIGKILL, restarted a moment later); a run in 20 is pointed at a port that
// refuses; a run in 10 is killed (SIGKILL), half of them at a random moment,
// half at a chosen point of the store (row spooled, connected, a row sent,
// before the spool is rewritten); and a run in
// 33 reads a rain total that the lane's table refuses for good (out of
// range), a row for the side file. Every run's readings are its own (the
// rain total and the pressure encode its number), so that each row in the
// table tells which run took it. After the last run, with the server
// healthy, one clean run per lane empties its spool.
//
// The child runs the logger's own run function with a sleep recorder in
// place of real sleeps: a corrupted wind sample would otherwise cost 10 s a
// retry and a lost handshake a growing back-off, and waiting them out would
// only make the soak slow, not different. The line timeouts and the
// database's time limits stay real.
//
// A reading counts as taken when its row was in the spool or the side file
// right after its run, or is in the table in the end. A row belongs to the
// run whose time holds its time stamp and whose console it matches best,
// so that a corruption of the values that tell runs apart cannot move it to
// another run. Then:
//   stored    in the table exactly once: right (every value that of the
//             console's memory, or NULL where the run could not take it:
//             counted as "with an unknown value"), or wrong, split by
//             whether the wire carried a read answer that a sum checksum
//             cannot tell from a right one: "undetectable"; any other wrong
//             row is a fault of the host ("detectable", must be 0)
//   aside     in the side file once, not in the table (the refused class)
//   lost      taken, and neither stored nor aside (must be 0)
//   twice     in the table or the side file more than once (must be 0)
// and of the runs: link gave up (exit 1, no reading), killed before its
// reading was in the spool, hung (still running at --timeout, must be 0),
// over the limit (database work longer than the logger's own bound, must
// be 0), other (an exit that fits no class, must be 0).
// One summary line gives the counts; exits 1 when a must-be-0 count is not.
// Without the MariaDB server installed it exits 77 (skipped).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "logger/run.h"
#include "station/sleep.h"
#include "store/spool.h"
#include "store/weather_row.h"
#include "support/network.h"
#include "support/process.h"

namespace quorvel::bench {
namespace {

constexpr int skipped_status = 77;

// The database's time limits of the runs: short, so that faults cost little.
constexpr const char* run_limits =
    "MYSQL_CONNECT_TIMEOUT 1\nMYSQL_READ_TIMEOUT 2\nMYSQL_WRITE_TIMEOUT 2\n";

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
const char* stats_file = nullptr;
std::chrono::steady_clock::time_point database_work_began;
bool database_work = false;

void record_sleep(long long microseconds) {
  ++sleeps.count;
  sleeps.total_us += microseconds;
  if (microseconds == wind_pause_us) ++sleeps.wind_pauses;
}

// Runs at every end of the child, the link's fatal exits included.
void write_stats() {
  long long database_us = -1;
  if (database_work) {
    database_us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - database_work_began)
                      .count();
  }
  if (std::FILE* f = std::fopen(stats_file, "w")) {
    std::fprintf(f, "%lld %lld %lld %lld\n", sleeps.count, sleeps.total_us, sleeps.wind_pauses,
                 database_us);
    std::fclose(f);
  }
}

// The points of the store where a child may be told to die (SIGKILL, as
// from outside): with its row in the spool, connected, after the first or
// the second row sent, before the spool is rewritten.
struct death_point {
  store::step step;
  std::size_t sent;
};
constexpr death_point death_points[] = {{store::step::spooled, 0},
                                        {store::step::connected, 0},
                                        {store::step::sent, 1},
                                        {store::step::sent, 2},
                                        {store::step::rewriting, 0}};
int die_at = -1;  // index into death_points, or none

int child(const char* config, const char* stats, const char* die) {
  stats_file = stats;
  die_at = std::atoi(die);
  std::atexit(write_stats);
  set_sleeper(record_sleep);
  store::seams seams;
  seams.at = [](store::step step, std::size_t sent) {
    // From the row in the spool to the end: the work that the logger's time
    // limits bound.
    if (step == store::step::spooled) {
      database_work = true;
      database_work_began = std::chrono::steady_clock::now();
    }
    if (die_at < 0) return;
    const death_point& point = death_points[die_at];
    if (step == point.step && (step != store::step::sent || sent == point.sent)) raise(SIGKILL);
  };
  return logger::run(config, seams);
}

// ---------------------------------------------------------------------------
// Every run's own readings
// ---------------------------------------------------------------------------

// A run's number (below max_ids) in four decimal digits of the console's
// memory. Digits in a byte's upper half never take 3: no data byte may lie in
// 0x30..0x3F, where the acknowledgements of the read lengths are (see
// undetectable_on_wire).
constexpr int max_ids = 9 * 10 * 9 * 10;

unsigned char upper_digit(int d) {
  return static_cast<unsigned char>(d < 3 ? d : d + 1);
}

struct run_values {
  std::vector<unsigned char> rain_total, pressure;  // the bytes at 0x4D2 and 0x5E2
  std::string rain_total_text, pressure_text;       // as the table gives them back
};

// Rain total ttt.t mm (digits: tenths upper, units lower, tens upper,
// hundreds lower; thousands upper: 1 for a total that the lane's table
// refuses); pressure 1ppp.p hPa (tenths lower, units upper, tens lower,
// hundreds upper, thousands 1).
run_values values_of(int id, bool refused) {
  int j = id;
  const int rain_tenths = upper_digit(j % 9);
  j /= 9;
  const int rain_units = j % 10;
  j /= 10;
  const int rain_tens = upper_digit(j % 9);
  j /= 9;
  const int rain_hundreds = j % 10;
  const int rain_thousands = refused ? 1 : 0;
  j = id;
  const int p_tenths = j % 10;
  j /= 10;
  const int p_units = upper_digit(j % 9);
  j /= 9;
  const int p_tens = j % 10;
  j /= 10;
  const int p_hundreds = upper_digit(j % 9);

  run_values v;
  v.rain_total = {static_cast<unsigned char>(rain_tenths << 4),
                  static_cast<unsigned char>(rain_tens << 4 | rain_units),
                  static_cast<unsigned char>(rain_thousands << 4 | rain_hundreds)};
  v.pressure = {static_cast<unsigned char>(p_units << 4 | p_tenths),
                static_cast<unsigned char>(p_hundreds << 4 | p_tens), 0x01};
  v.rain_total_text =
      std::to_string(rain_thousands * 1000 + rain_hundreds * 100 + rain_tens * 10 + rain_units) +
      "." + std::to_string(rain_tenths);
  v.pressure_text = std::to_string(1000 + p_hundreds * 100 + p_tens * 10 + p_units) + "." +
                    std::to_string(p_tenths);
  return v;
}

constexpr std::size_t rain_total_column = 11;  // of columns 4 to 18
constexpr std::size_t pressure_column = 12;
constexpr int rain_total_region = 9;  // index into current_value_regions
constexpr int pressure_region = 10;

// ---------------------------------------------------------------------------
// The wire
// ---------------------------------------------------------------------------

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
std::vector<bool> undetectable_on_wire(const std::vector<region_bytes>& regions,
                                       const std::vector<unsigned char>& sent) {
  std::vector<bool> found;
  for (const region_bytes& r : regions) {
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

// ---------------------------------------------------------------------------
// The server's faults
// ---------------------------------------------------------------------------

// Pauses and kills the server now and then until stopped; leaves it
// running.
class server_chaos {
 public:
  server_chaos(private_server& server, unsigned seed) : server_(server), random_(seed) {
    thread_ = std::thread([this] { run(); });
  }
  ~server_chaos() { stop(); }

  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // What ended the faults early (a restart that failed), if anything.
  std::exception_ptr error() const { return error_; }
  int pauses() const { return pauses_; }
  int kills() const { return kills_; }

 private:
  // Sleeps `seconds`, or less when stopped; false when stopped.
  bool rest(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [this] { return stopping_; });
  }
  double between(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }

  void run() {
    try {
      while (rest(between(1.0, 3.0))) {
        if (between(0, 1) < 0.5) {
          ++pauses_;
          kill(server_.pid(), SIGSTOP);
          rest(between(0.3, 3.0));
          kill(server_.pid(), SIGCONT);
        } else {
          ++kills_;
          const pid_t pid = server_.pid();
          kill(pid, SIGKILL);
          while (kill(pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          rest(between(0.1, 1.0));
          server_.restart();
        }
      }
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  private_server& server_;
  std::mt19937 random_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<int> pauses_{0}, kills_{0};
  std::exception_ptr error_;
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// The parent
// ---------------------------------------------------------------------------

struct options {
  int runs = 500;
  double rate = 0.05;
  double bit_rate = 0;
  unsigned seed = 1;
  int lanes = 8;
  bool paced = false;
  double timeout = 120;
  bool db_faults = true;
};

// What one run did and left, for the reckoning at the end.
struct run_record {
  int id = 0;
  int lane = 0;
  bool refused_class = false;
  run_values values;
  std::vector<bool> undetectable;  // per region
  bool taken_seen = false;         // its row in the spool or the side file after the run
  // Local times as the row's first column writes them, from before the run
  // to after it: the row's own time lies between.
  std::string began, ended;
  long long bits_flipped = 0;  // by the bit noise, both wires
  enum class end { stored, kept, link_gave_up, killed, hung, other } how = end::other;
  std::string detail;
  emulator::fault_counts injected;
};

struct tally {
  int taken = 0, right = 0, wrong_undetectable = 0, wrong_detectable = 0, unknown = 0, aside = 0,
      aside_expected = 0, aside_undetectable = 0, aside_unexplained = 0, lost = 0, twice = 0;
  int kept = 0, link_gave_up = 0, killed = 0, killed_before_spool = 0, refused_runs = 0, hung = 0,
      over_limit = 0, other = 0;
  emulator::fault_counts injected;
  long long sleeps = 0, sleep_us = 0, wind_pauses = 0, bits_flipped = 0;
  double slowest = 0, longest_database_work = 0;
};

// A row of the table or of the side file: its time stamp (column 1) and
// columns 4 to 18, unquoted, NULL as "NULL".
struct found_row {
  std::string stamp;
  std::vector<std::string> values;
};

std::string unquoted(std::string_view v) {
  return std::string(v.size() >= 2 && v.front() == '\'' ? v.substr(1, v.size() - 2) : v);
}

// A spooled statement as a row; no values for a line of another shape.
found_row line_row(const std::string& line) {
  found_row row;
  const std::optional<store::split_statement> split = store::split_insert(line);
  if (!split || split->values.size() < store::weather_row_columns) return row;
  const std::vector<std::string_view>& all = split->values;
  row.stamp = unquoted(all[0]);
  for (std::size_t c = 3; c < store::weather_row_columns; ++c)
    row.values.push_back(unquoted(all[c]));
  return row;
}

// The row's first column at `t`, as the logger writes it.
std::string local_stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return store::time_text(local).substr(1, 14);
}

// Whether a run's output is nothing but the warnings of values it could not
// take (which the row holds as NULL).
bool only_warnings(const std::string& message) {
  std::size_t at = 0;
  while (at < message.size()) {
    if (message.compare(at, 9, "Warning: ") != 0) return false;
    const std::size_t end = message.find('\n', at);
    if (end == std::string::npos) return false;
    at = end + 1;
  }
  return true;
}

// Columns 4 to 18 as the run's console held them.
std::vector<std::string> expected_of(const run_record& r) {
  std::vector<std::string> expected = expected_columns();
  expected[rain_total_column] = r.values.rain_total_text;
  expected[pressure_column] = r.values.pressure_text;
  return expected;
}

// The run (its id) whose row `row` is. Its time stamp lies in the run's own
// time, which leaves the runs of that second; of them the one whose console
// it matches best (a NULL, a value the run did not take, says nothing), so
// that a corruption of the values that tell the runs apart (the rain total
// and the pressure) cannot give the row to another run. -1 for a row of
// another shape or of no run's time.
int run_of(const found_row& row, const std::vector<run_record>& records) {
  if (row.values.size() != 15) return -1;
  int best = -1;
  int best_differences = 16;
  for (const run_record& r : records) {
    if (row.stamp < r.began || row.stamp > r.ended) continue;
    const std::vector<std::string> expected = expected_of(r);
    int differences = 0;
    for (std::size_t c = 0; c < expected.size(); ++c) {
      if (row.values[c] != expected[c] && row.values[c] != "NULL") ++differences;
    }
    if (differences < best_differences) {
      best_differences = differences;
      best = r.id;
    }
  }
  return best;
}

class lane {
 public:
  lane(int index, const options& opt, const db_settings& db)
      : index_(index),
        opt_(opt),
        db_(db),
        database_("quorvel_soak_" + std::to_string(getpid()) + "_" + std::to_string(index)) {
    dir_ = make_work_directory("quorvel-soak");
    sql s(db);
    create_weather_database(s, database_);
    // At most 999.9: the refused class's totals of 1000 and more do not fit.
    s.exec("ALTER TABLE weather MODIFY rain_total DECIMAL(4,1)");
    fill_current_values(emu_);
    emu_.set_pacing(opt.paced);
    spool_ = dir_ / "spool";
    const std::string spool_line = "SPOOL_FILE " + spool_.string() + "\n";
    config_ = write_configuration(dir_ / "quorvel.conf", emu_.path(), db, database_,
                                  spool_line + run_limits);
    db_settings nowhere = db;
    nowhere.port = refusing_.port();
    refused_config_ = write_configuration(dir_ / "refused.conf", emu_.path(), nowhere, database_,
                                          spool_line + run_limits);
  }
  ~lane() {
    try {
      sql(db_).exec("DROP DATABASE IF EXISTS " + database_);
    } catch (const std::exception&) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  lane(const lane&) = delete;
  lane& operator=(const lane&) = delete;

  // Runs number k; `clean` runs have no fault of any kind.
  void run(int k, bool clean, std::vector<run_record>& records, tally& t, std::mutex& report) {
    const unsigned seed = opt_.seed + static_cast<unsigned>(k);
    std::mt19937 random(seed ^ 0x5eed5eedu);
    auto chance = [&random](double p) {
      return std::uniform_real_distribution<double>(0, 1)(random) < p;
    };
    const bool db_faults = opt_.db_faults && !clean;
    const bool refused_port = db_faults && chance(0.05);
    const bool killed = db_faults && chance(0.10);
    // Half of them at a random moment, early in the run (the line, the spool)
    // or anywhere up to the database's limits; half at a chosen point of the
    // store.
    const bool killed_at_a_point = chance(0.5);
    const double kill_after = chance(0.5)
                                  ? std::uniform_real_distribution<double>(0.001, 0.05)(random)
                                  : std::uniform_real_distribution<double>(0.001, 3.0)(random);
    const int point = std::uniform_int_distribution<int>(
        0, static_cast<int>(std::size(death_points)) - 1)(random);
    const int die = killed && killed_at_a_point ? point : -1;
    run_record r;
    r.id = k;
    r.lane = index_;
    r.refused_class = db_faults && chance(0.03);
    r.values = values_of(k, r.refused_class);

    // Afresh for each run, as a console measures again: a cell that a read
    // taken for a write changed (the run that did it does not store it)
    // must not be taken for a wrong value of the runs after it.
    fill_current_values(emu_);
    emu_.poke_bytes(0x4D2, r.values.rain_total);
    emu_.poke_bytes(0x5E2, r.values.pressure);
    std::vector<region_bytes> regions = current_value_regions();
    regions[rain_total_region].bytes = r.values.rain_total;
    regions[pressure_region].bytes = r.values.pressure;

    emulator::faults f;
    f.random_fault_rate = clean ? 0 : opt_.rate;
    f.random_seed = seed;
    emu_.set_faults(f);
    emu_.set_line_noise({.bit_error_rate = clean ? 0 : opt_.bit_rate}, seed);
    emu_.clear_transcript();
    const std::filesystem::path stats = dir_ / "stats";
    std::filesystem::remove(stats);

    const std::filesystem::path& config = refused_port ? refused_config_ : config_;
    r.began = local_stamp(std::time(nullptr));
    const child_result c = run_child(
        {self(), "--child", config.string(), stats.string(), std::to_string(die)}, dir_ / "stdout",
        dir_ / "stderr", opt_.timeout, killed && !killed_at_a_point ? kill_after : 0);
    r.ended = local_stamp(std::time(nullptr));
    const auto [to_console, to_host] = emu_.line_noise_counts();
    r.bits_flipped = to_console.bits_flipped + to_host.bits_flipped;
    emu_.set_faults({});
    emu_.set_line_noise({}, 0);
    r.injected = emu_.injected();
    r.undetectable = undetectable_on_wire(regions, emu_.sent());
    const std::string message = read_file(dir_ / "stdout") + read_file(dir_ / "stderr");

    // Taken: its row waits in the spool or lies in the side file.
    for (const std::filesystem::path& file :
         {spool_, std::filesystem::path(store::spool_side_path(spool_))}) {
      for (const std::string& line : store::spool_lines(read_file(file))) {
        const found_row row = line_row(line);
        if (row.values.size() == 15 && row.stamp >= r.began && row.stamp <= r.ended &&
            (row.values[rain_total_column] == r.values.rain_total_text ||
             row.values[pressure_column] == r.values.pressure_text)) {
          r.taken_seen = true;
        }
      }
    }

    long long count = 0, total_us = 0, wind = 0, database_us = -1;
    if (std::FILE* s = std::fopen(stats.c_str(), "r")) {
      if (std::fscanf(s, "%lld %lld %lld %lld", &count, &total_us, &wind, &database_us) != 4) {
        count = total_us = wind = 0;
        database_us = -1;
      }
      std::fclose(s);
    }

    using end = run_record::end;
    if (c.killed || (c.signal == SIGKILL && die >= 0)) {
      r.how = end::killed;
    } else if (c.timed_out) {
      r.how = end::hung;
    } else if (c.exited && c.status == 0 && only_warnings(message)) {
      r.how = end::stored;
    } else if (c.exited && c.status == 1 && !message.empty() && database_us < 0) {
      r.how = end::link_gave_up;  // or the spool: either way no row went anywhere
    } else if (c.exited && c.status == 1 && !message.empty()) {
      r.how = end::kept;
    } else {
      r.detail = " exit " + std::to_string(c.status) + " signal " + std::to_string(c.signal) +
                 ", output: " + message;
    }
    const double database_seconds = static_cast<double>(database_us) / 1e6;
    const bool over_limit = database_seconds > static_cast<double>(longest_work_.count()) + 3;

    const std::lock_guard<std::mutex> lock(report);
    add(t.injected, r.injected);
    t.bits_flipped += r.bits_flipped;
    t.sleeps += count;
    t.sleep_us += total_us;
    t.wind_pauses += wind;
    t.slowest = std::max(t.slowest, c.wall_seconds);
    t.longest_database_work = std::max(t.longest_database_work, database_seconds);
    if (refused_port) ++t.refused_runs;
    if (over_limit) {
      ++t.over_limit;
      std::fprintf(stderr, "run %d (seed %u): database work took %.1f s\n", k, seed,
                   database_seconds);
    }
    if (r.how == end::other || r.how == end::hung) {
      std::fprintf(stderr, "run %d (seed %u): %s%s; faults: %s\n", k, seed,
                   r.how == end::hung ? "hung" : "other", r.detail.c_str(),
                   describe(r.injected).c_str());
    }
    records.push_back(std::move(r));
  }

  // A value of the table as the logger wrote it in this lane's units (one
  // decimal): the server gives the rain and pressure columns back with two,
  // which they keep for inches.
  static std::string as_written(std::string text) {
    const std::size_t point = text.find('.');
    if (point != std::string::npos && text.size() == point + 3 && text.back() == '0') {
      text.pop_back();
    }
    return text;
  }

  // What this lane's table and side file hold.
  struct found {
    std::vector<found_row> rows, aside;
  };
  found reckon() const {
    found out;
    sql s(db_);
    for (const db::row& row : s.rows("SELECT * FROM " + database_ + ".weather")) {
      found_row f;
      f.stamp = row[0].value_or("");
      for (std::size_t c = 3; c < std::min<std::size_t>(row.size(), store::weather_row_columns);
           ++c) {
        f.values.push_back(as_written(row[c].value_or("NULL")));
      }
      out.rows.push_back(std::move(f));
    }
    for (const std::string& line : store::spool_lines(read_file(store::spool_side_path(spool_)))) {
      out.aside.push_back(line_row(line));
    }
    return out;
  }

  std::size_t spool_lines_left() const { return store::spool_lines(read_file(spool_)).size(); }
  void set_longest_work(std::chrono::seconds limit) { longest_work_ = limit; }

 private:
  static std::string self() { return std::filesystem::read_symlink("/proc/self/exe"); }

  int index_;
  const options& opt_;
  db_settings db_;
  std::string database_;
  std::filesystem::path dir_, spool_, config_, refused_config_;
  refusing_port refusing_;
  emulator::station emu_;
  std::chrono::seconds longest_work_{0};
};

int soak(const options& opt) {
  // mariadbd itself is in /usr/sbin, off a user's PATH, where
  // scripts/private-mariadb finds it; the two come in one package.
  if (find_program("mariadb-install-db").empty()) {
    std::printf("quorvel-soak: skipped, mariadbd is not installed (scripts/install-deps)\n");
    return skipped_status;
  }
  const std::filesystem::path work = make_work_directory("quorvel-soak-server");
  struct cleanup {
    std::filesystem::path dir;
    ~cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } const remove_work{work};
  private_server server(work / "db");
  const db::threads threads;  // once, before the lanes' threads

  std::vector<std::unique_ptr<lane>> lanes;
  for (int l = 0; l < opt.lanes; ++l) {
    lanes.push_back(std::make_unique<lane>(l, opt, server.settings()));
  }
  station_config limits = default_configuration;
  apply_configuration_text(&limits, run_limits);
  const std::chrono::seconds longest = store::longest_database_work(limits);
  for (auto& l : lanes) l->set_longest_work(longest);

  tally t;
  std::vector<std::vector<run_record>> records(lanes.size());
  std::mutex report;
  std::atomic<int> next{0};
  std::atomic<bool> broken{false};
  std::string error;
  const auto run_lanes = [&](auto&& body) {
    std::vector<std::thread> threads;
    for (std::size_t l = 0; l < lanes.size(); ++l) {
      threads.emplace_back([&, l] {
        try {
          body(l);
        } catch (const std::exception& e) {
          const std::lock_guard<std::mutex> lock(report);
          broken = true;
          error = e.what();
        }
      });
    }
    for (std::thread& th : threads) th.join();
  };
  int pauses = 0, kills = 0;
  {
    std::optional<server_chaos> chaos;
    if (opt.db_faults) chaos.emplace(server, opt.seed);
    run_lanes([&](std::size_t l) {
      for (int k = next++; k < opt.runs && !broken; k = next++) {
        lanes[l]->run(k, false, records[l], t, report);
      }
    });
    if (chaos) {
      chaos->stop();
      if (chaos->error()) std::rethrow_exception(chaos->error());
      pauses = chaos->pauses();
      kills = chaos->kills();
    }
  }
  // The server is healthy again: one clean run per lane empties its spool.
  run_lanes([&](std::size_t l) {
    if (!broken) lanes[l]->run(opt.runs + static_cast<int>(l), true, records[l], t, report);
  });
  if (broken) {
    std::fprintf(stderr, "quorvel-soak: %s\n", error.c_str());
    return 1;
  }

  int left_in_spools = 0;
  for (std::size_t l = 0; l < lanes.size(); ++l) {
    const lane::found f = lanes[l]->reckon();
    left_in_spools += static_cast<int>(lanes[l]->spool_lines_left());
    std::map<int, std::vector<const found_row*>> rows_of;
    std::map<int, int> aside_of;
    for (const auto& row : f.rows) rows_of[run_of(row, records[l])].push_back(&row);
    for (const auto& line : f.aside) ++aside_of[run_of(line, records[l])];
    for (const run_record& r : records[l]) {
      using end = run_record::end;
      const std::vector<const found_row*>& rows = rows_of[r.id];
      const int aside = aside_of[r.id];
      const bool taken = r.taken_seen || r.how == end::stored || !rows.empty() || aside > 0;
      if (r.how == end::link_gave_up) ++t.link_gave_up;
      if (r.how == end::kept) ++t.kept;
      if (r.how == end::killed) ++t.killed;
      if (r.how == end::killed && !taken) ++t.killed_before_spool;
      if (r.how == end::hung) ++t.hung;
      if (r.how == end::other) ++t.other;
      if (r.refused_class && taken) ++t.aside_expected;
      if (!taken) continue;
      ++t.taken;
      const int copies = static_cast<int>(rows.size()) + aside;
      if (copies > 1) {
        ++t.twice;
        std::fprintf(stderr, "run %d: stored %zu times, %d in the side file\n", r.id, rows.size(),
                     aside);
      }
      if (copies == 0) {
        ++t.lost;
        std::fprintf(stderr, "run %d: reading taken and lost; faults: %s\n", r.id,
                     describe(r.injected).c_str());
      }
      if (aside > 0) ++t.aside;
      if (aside > 0 && !r.refused_class) {
        // Refused for good, yet not made to be: a wrong value that the
        // table cannot take, which only an undetectable corruption explains.
        const bool explained =
            std::find(r.undetectable.begin(), r.undetectable.end(), true) != r.undetectable.end();
        ++(explained ? t.aside_undetectable : t.aside_unexplained);
        std::fprintf(stderr, "run %d: in the side file, %s; faults: %s\n", r.id,
                     explained ? "a wrong value no checksum could catch" : "unexplained",
                     describe(r.injected).c_str());
      }
      if (rows.empty()) continue;
      // The row's values against the console's memory of its run.
      const std::vector<std::string> expected = expected_of(r);
      std::string detail;
      bool explained = true;
      bool unknown = false;
      for (std::size_t c = 0; c < expected.size(); ++c) {
        const std::string& value = rows[0]->values.at(c);
        // A value the run could not take is NULL: not known, and not wrong.
        if (value == "NULL") {
          unknown = true;
        } else if (value != expected[c]) {
          detail +=
              " column " + std::to_string(c + 4) + " '" + value + "' for '" + expected[c] + "';";
          explained = explained && r.undetectable.at(static_cast<std::size_t>(column_region[c]));
        }
      }
      if (unknown) ++t.unknown;
      if (detail.empty()) {
        ++t.right;
      } else {
        ++(explained ? t.wrong_undetectable : t.wrong_detectable);
        std::fprintf(stderr, "run %d: wrong %s;%s faults: %s\n", r.id,
                     explained ? "undetectable" : "detectable", detail.c_str(),
                     describe(r.injected).c_str());
      }
    }
    for (const auto* row : rows_of[-1]) {
      ++t.other;
      std::fprintf(stderr, "lane %zu: a row of no run: time %s, rain total %s, pressure %s\n", l,
                   row->stamp.c_str(),
                   row->values.empty() ? "-" : row->values.at(rain_total_column).c_str(),
                   row->values.empty() ? "-" : row->values.at(pressure_column).c_str());
    }
  }
  lanes.clear();

  const int total = opt.runs + opt.lanes;
  std::printf(
      "soak: %d runs (%d, then %d clean), fault rate %g, bit error rate %g, seeds %u..%u, %s; "
      "readings taken %d: "
      "stored once %d (right %d, wrong undetectable %d, wrong detectable %d; with an unknown "
      "value %d), in the side file %d "
      "(of the refused class %d, wrong undetectable %d), lost %d, twice %d; runs: row left waiting "
      "%d, link gave up %d, "
      "killed %d (%d before "
      "the spool), refused %d, hung %d, over the limit %d, other %d, left in spools %d; server "
      "paused %d, killed %d; faults: %s, bits flipped %lld; sleeps recorded %lld (%.1f s, wind "
      "pauses %lld); slowest "
      "run %.1f s, longest database work %.1f s (bound %lld s)\n",
      total, opt.runs, opt.lanes, opt.rate, opt.bit_rate, opt.seed,
      opt.seed + static_cast<unsigned>(total) - 1, opt.paced ? "paced" : "unpaced", t.taken,
      t.right + t.wrong_undetectable + t.wrong_detectable, t.right, t.wrong_undetectable,
      t.wrong_detectable, t.unknown, t.aside, t.aside_expected, t.aside_undetectable, t.lost,
      t.twice, t.kept, t.link_gave_up, t.killed, t.killed_before_spool, t.refused_runs, t.hung,
      t.over_limit, t.other, left_in_spools, pauses, kills, describe(t.injected).c_str(),
      t.bits_flipped, t.sleeps, static_cast<double>(t.sleep_us) / 1e6, t.wind_pauses, t.slowest,
      t.longest_database_work, static_cast<long long>(longest.count()));
  const bool sound = t.lost == 0 && t.twice == 0 && t.wrong_detectable == 0 && t.hung == 0 &&
                     t.over_limit == 0 && t.other == 0 && left_in_spools == 0 &&
                     t.aside_unexplained == 0;
  return sound ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: quorvel-soak [--runs N] [--rate R] [--bit-rate B] [--seed S] [--lanes L] "
               "[--paced] "
               "[--timeout SECONDS] [--no-db-faults]\n");
  return 2;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) {
  using namespace quorvel::bench;
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3], argv[4]);
  options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    char* end = nullptr;
    if (arg == "--paced") {
      opt.paced = true;
      continue;
    }
    if (arg == "--no-db-faults") {
      opt.db_faults = false;
      continue;
    }
    if (value == nullptr) return usage();
    ++i;
    if (arg == "--runs") {
      opt.runs = static_cast<int>(std::strtol(value, &end, 10));
    } else if (arg == "--rate") {
      opt.rate = std::strtod(value, &end);
    } else if (arg == "--bit-rate") {
      opt.bit_rate = std::strtod(value, &end);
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
  if (opt.runs < 1 || opt.lanes < 1 || opt.rate < 0 || opt.rate > 1 || opt.bit_rate < 0 ||
      opt.bit_rate > 1 || opt.timeout <= 0) {
    return usage();
  }
  opt.lanes = std::min(opt.lanes, opt.runs);
  if (opt.runs + opt.lanes > max_ids) {
    std::fprintf(stderr, "quorvel-soak: at most %d runs\n", max_ids - opt.lanes);
    return 2;
  }
  try {
    return soak(opt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-soak: %s\n", e.what());
    return 1;
  }
}
