// quorvel-bench: how close a run comes to the wire. At 2400 baud every byte
// takes one byte-time, and in lock-step nothing overlaps, so the bytes both
// ways times the byte-time are the floor of a run; the software should add
// close to nothing to it.
//
//   quorvel-bench [--runs N] [--rate-runs M]
//
// Rows of the table (medians of N runs):
//   logger run, paced, MariaDB  the logger program against the fake console
//                        with wire pacing, storing its row in the server named
//                        by QUORVEL_MYSQL_*
//   logger run, paced, SQLite   the same storing into a SQLite file (WAL,
//                        synchronous=FULL: each row synced to disk)
//   ring walk, paced     a small program of the library reading the 175
//                        records of the history ring one by one
//   ring bulk read, ...  the same records read by read_history_records in
//                        reads of 15 bytes across record boundaries; its
//                        floor against the walk's is printed below the table
//   bare loop, paced     the same bytes moved by a loop of plain system calls:
//                        what the ring walk takes beyond it is the library's
//   ... unpaced          the same without pacing: the cost of the system
//                        calls and the pty round trips alone
//   logger start only    the logger with a device that does not exist: its
//                        process start and end, libraries loaded, no byte
//   logger run, unpaced  M runs back to back, into each database; their rate
//                        shows that nothing sleeps or polls where it should not
// CPU time and peak resident memory are the measured process's own
// (quorvel-measure), not the console's.
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "bench/harness.h"
#include "config/config.h"
#include "station/station.h"

namespace quorvel::bench {
namespace {

constexpr double child_timeout_seconds = 120;

// One history record of 19 cells, lowest address first:
//   EA 64 45 E5 6D 67 64 E0 00 05 ->
//   21.4 °C in, 5.3 °C out, 1013.2 hPa, 45 %, 67 %, 51.8 mm, 1.4 m/s, 112.5°
// clang-format off
const std::vector<unsigned char> record_cells = {
  0xA, 0xE, 0x4, 0x6, 0x5,  0x4, 0x5, 0xE, 0xD, 0x6,  0x7, 0x6,  0x4, 0x6, 0x0,
  0xE, 0x0, 0x0,  0x5,
};
// clang-format on
constexpr int ring_start = 0x6C6;
constexpr int ring_records = 175;
constexpr int record_nibbles = 19;

bool right_record(const history::record& r) {
  return std::fabs(r.temperature_in - 21.4) < 1e-9 && std::fabs(r.temperature_out - 5.3) < 1e-9 &&
         std::fabs(r.pressure - 1013.2) < 1e-9 && r.humidity_in == 45 && r.humidity_out == 67 &&
         std::fabs(r.raincount - 51.8) < 1e-9 && std::fabs(r.windspeed - 1.4) < 1e-9 &&
         r.winddir == 112.5;
}

// The walk, in a process of its own so that wait4 measures it alone. Checks
// every record, so that a fast walk is also a right one.
int walk_ring(const char* device) {
  const station_handle ws = open_weatherstation(device);
  station_config config = default_configuration;
  int slot = 0;
  int wrong = 0;
  for (int k = 0; k < ring_records; ++k) {
    history::record r{};
    slot = read_history_record(ws, slot, &config, &r.temperature_in, &r.temperature_out,
                               &r.pressure, &r.humidity_in, &r.humidity_out, &r.raincount,
                               &r.windspeed, &r.winddir, &r.dewpoint, &r.windchill);
    if (!right_record(r)) ++wrong;
  }
  close_weatherstation(ws);
  if (slot != 0 || wrong != 0) {
    std::fprintf(stderr, "ring walk: %d wrong records, ended at slot %d\n", wrong, slot);
    return 1;
  }
  return 0;
}

// The same records by the bulk read, checked the same way and in order.
int bulk_read_ring(const char* device) {
  const station_handle ws = open_weatherstation(device);
  station_config config = default_configuration;
  int expected_slot = 0;
  int wrong = 0;
  const int handed =
      read_history_records(ws, 0, ring_records, &config, [&](int slot, const history::record& r) {
        if (slot != expected_slot++ || !right_record(r)) {
          ++wrong;
        }
        return true;
      });
  close_weatherstation(ws);
  if (handed != ring_records || wrong != 0) {
    std::fprintf(stderr, "ring bulk read: %d records, %d wrong\n", handed, wrong);
    return 1;
  }
  return 0;
}

// The same bytes as walk_ring, moved by the least code that can: no
// library, no flush, no decoding; only the checksum is looked at. What the
// library's walk takes beyond this loop is what the library adds.
int bare_walk(const char* device) {
  const station_handle ws = open_weatherstation(device);
  int wrong = 0;
  for (int k = 0; k < ring_records; ++k) {
    unsigned char command[5];
    address_encoder(ring_start + record_nibbles * k, command);
    command[4] = numberof_encoder(10);
    unsigned char byte = 0x06;
    if (write(ws, &byte, 1) != 1) return 1;
    tcdrain(ws);
    do {
      if (read(ws, &byte, 1) != 1) return 1;
    } while (byte != 0x02);
    for (const unsigned char c : command) {
      if (write(ws, &c, 1) != 1) return 1;
      tcdrain(ws);
      if (read(ws, &byte, 1) != 1) return 1;
    }
    unsigned char data[11];
    for (unsigned char& d : data) {
      if (read(ws, &d, 1) != 1) return 1;
    }
    if (data_checksum(data, 10) != data[10]) ++wrong;
  }
  close_weatherstation(ws);
  return wrong == 0 ? 0 : 1;
}

// Rain total 1000 mm and n tenths (what a row keeps of it) at 0x4D2, digits
// hundredths first: each run's row its own, and never less than the rain of
// the last 24 hours, which the reading would read again.
void poke_rain_total(emulator::station& emu, int n) {
  n += 10000;
  std::vector<unsigned char> digits = {0};
  for (int i = 0; i < 5; ++i, n /= 10) digits.push_back(static_cast<unsigned char>(n % 10));
  emu.poke_nibbles(0x4D2, digits);
}

struct figures {
  std::vector<double> to_console, to_host, floor, wall, ratio, cpu, rss;
  void add(const emulator::station& emu, const child_result& r) {
    const double out = static_cast<double>(emu.received().size());
    const double in = static_cast<double>(emu.sent().size());
    const double f = (out + in) * byte_time_seconds;
    to_console.push_back(out);
    to_host.push_back(in);
    floor.push_back(f);
    wall.push_back(r.wall_seconds);
    ratio.push_back(f > 0 ? r.wall_seconds / f : 0);
    cpu.push_back(r.cpu_seconds);
    rss.push_back(static_cast<double>(r.peak_rss_kb));
  }
};

void print_header() {
  std::printf("%-28s %6s %6s %10s %10s %8s %8s %8s\n", "run", "bytes>", "bytes<", "floor ms",
              "wall ms", "ratio", "cpu ms", "rss MB");
}

void print_row(const char* name, const figures& f) {
  if (median(f.floor) == 0) {
    std::printf("%-28s %6s %6s %10s %10.1f %8s %8.2f %8.2f\n", name, "-", "-", "-",
                median(f.wall) * 1e3, "-", median(f.cpu) * 1e3, median(f.rss) / 1024.0);
    return;
  }
  std::printf("%-28s %6.0f %6.0f %10.1f %10.1f %8.4f %8.2f %8.2f\n", name, median(f.to_console),
              median(f.to_host), median(f.floor) * 1e3, median(f.wall) * 1e3, median(f.ratio),
              median(f.cpu) * 1e3, median(f.rss) / 1024.0);
}

[[noreturn]] void fail_run(const char* what, const child_result& r,
                           const std::filesystem::path& dir) {
  std::fprintf(stderr, "%s: exit %d signal %d%s\nstdout: %s\nstderr: %s\n", what, r.status,
               r.signal, r.timed_out ? " (timed out)" : "", read_file(dir / "stdout").c_str(),
               read_file(dir / "stderr").c_str());
  std::exit(1);
}

bool clean(const child_result& r, const std::filesystem::path& dir) {
  return r.exited && r.status == 0 && read_file(dir / "stdout").empty() &&
         read_file(dir / "stderr").empty();
}

int run(int runs, int rate_runs) {
  const std::optional<db_settings> db = db_from_environment();
  if (!db) {
    std::fprintf(stderr,
                 "quorvel-bench: set QUORVEL_MYSQL_HOST, _PORT, _USER and _PASSWORD "
                 "(scripts/private-mariadb start DIR writes them to DIR/env)\n");
    return 2;
  }
  const std::filesystem::path dir = make_work_directory("quorvel-bench");
  const std::string database = "quorvel_bench_" + std::to_string(getpid());
  sql admin(*db);
  create_weather_database(admin, database);

  emulator::station emu;
  fill_current_values(emu);
  for (int k = 0; k < ring_records; ++k)
    emu.poke_nibbles(ring_start + record_nibbles * k, record_cells);
  const std::filesystem::path config =
      write_configuration(dir / "quorvel.conf", emu.path(), *db, database);
  const std::vector<std::string> logger = {QUORVEL_LOGGER_PATH, config.string()};
  // The same runs into a SQLite file, made on the first run.
  const std::filesystem::path sqlite_file = dir / "weather.db";
  const std::vector<std::string> sqlite_logger = {
      QUORVEL_LOGGER_PATH,
      write_configuration(dir / "sqlite.conf", emu.path(), config_for(sqlite_file)).string()};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::vector<std::string> walker = {self, "--walk", emu.path()};
  const std::vector<std::string> bare_walker = {self, "--bare-walk", emu.path()};
  const std::vector<std::string> bulk_reader = {self, "--bulk-read", emu.path()};
  // The logger's own start and end: a device that does not exist ends the
  // run at once, before any byte or the database.
  std::filesystem::create_directory(dir / "absent");
  const std::filesystem::path absent_config = write_configuration(
      dir / "absent" / "quorvel.conf", (dir / "absent" / "tty").string(), *db, database);
  const std::vector<std::string> start_only = {QUORVEL_LOGGER_PATH, absent_config.string()};

  // A row is stored unless an equal one is there, and runs share seconds:
  // each run reads a rain total of its own, so that each stores its row.
  int run_number = 0;
  // Every run must end as it should: the logger and the walks cleanly, the
  // start-only logger with its message and status 1.
  const auto measure = [&](const char* name, const std::vector<std::string>& argv, int count,
                           bool expect_clean) {
    figures f;
    for (int k = 0; k < count; ++k) {
      poke_rain_total(emu, ++run_number);
      emu.clear_transcript();
      const child_result r = run_child(argv, dir / "stdout", dir / "stderr", child_timeout_seconds);
      const bool as_expected =
          expect_clean ? clean(r, dir) : r.exited && r.status == 1 && !clean(r, dir);
      if (!as_expected) fail_run(name, r, dir);
      f.add(emu, r);
    }
    print_row(name, f);
    std::fflush(stdout);
    return f;
  };

  std::printf("quorvel-bench: 2400 baud 8N1, one byte-time %.3f ms; medians of %d runs\n",
              byte_time_seconds * 1e3, runs);
  print_header();
  emu.set_pacing(true);
  measure("logger run, paced, MariaDB", logger, runs, true);
  measure("logger run, paced, SQLite", sqlite_logger, runs, true);
  const figures walk = measure("ring walk, paced", walker, runs, true);
  const figures bulk = measure("ring bulk read, paced", bulk_reader, runs, true);
  measure("bare loop, paced", bare_walker, runs, true);
  emu.set_pacing(false);
  measure("ring walk, unpaced", walker, runs, true);
  measure("ring bulk read, unpaced", bulk_reader, runs, true);
  measure("bare loop, unpaced", bare_walker, runs, true);
  measure("logger start only", start_only, runs, false);
  const figures unpaced = measure("logger run, unpaced, MariaDB", logger, rate_runs, true);
  const figures unpaced_sqlite =
      measure("logger run, unpaced, SQLite", sqlite_logger, rate_runs, true);

  const long expected = runs + rate_runs;  // the ring walk stores nothing
  const auto count_rows = [](sql& db) {
    const auto stored = db.rows("SELECT COUNT(*) FROM weather");
    return std::strtol(stored.at(0).at(0).value_or("0").c_str(), nullptr, 10);
  };
  const long rows = count_rows(admin);
  const long sqlite_rows = [&] {
    sql file(config_for(sqlite_file));
    return count_rows(file);
  }();
  for (const auto& [what, f, stored] : {std::tuple{"MariaDB", &unpaced, rows},
                                        std::tuple{"SQLite", &unpaced_sqlite, sqlite_rows}}) {
    double total = 0;
    for (const double w : f->wall) total += w;
    std::printf(
        "unpaced, %s: %.1f logger runs a second end to end (%d runs in %.2f s); %ld rows "
        "stored\n",
        what, rate_runs / total, rate_runs, total, stored);
  }
  std::printf(
      "ring bulk read: %.0f bytes, floor %.3f of the record-by-record walk's (target 0.78), "
      "wall/floor %.4f (target 1.02)\n",
      median(bulk.to_console) + median(bulk.to_host), median(bulk.floor) / median(walk.floor),
      median(bulk.ratio));
  admin.exec("DROP DATABASE " + database);
  std::filesystem::remove_all(dir);
  if (rows != expected || sqlite_rows != expected) {
    std::fprintf(stderr, "quorvel-bench: %ld rows stored in MariaDB, %ld in SQLite, %ld expected\n",
                 rows, sqlite_rows, expected);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--walk") == 0) return quorvel::bench::walk_ring(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--bare-walk") == 0) {
    return quorvel::bench::bare_walk(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "--bulk-read") == 0) {
    return quorvel::bench::bulk_read_ring(argv[2]);
  }
  int runs = 5;
  int rate_runs = 100;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--runs") == 0 && has_value) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--rate-runs") == 0 && has_value) {
      rate_runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: quorvel-bench [--runs N] [--rate-runs M]\n");
      return 2;
    }
  }
  if (runs < 1 || rate_runs < 1) {
    std::fprintf(stderr, "quorvel-bench: counts must be at least 1\n");
    return 2;
  }
  try {
    return quorvel::bench::run(runs, rate_runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-bench: %s\n", e.what());
    return 1;
  }
}
