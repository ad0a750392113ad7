// quorvel-report-bench: the page of a year of rows. Generates a year of
// 5-minute rows (105 120) into a database of its own on the server named by
// QUORVEL_MYSQL_*, then measures
//   quorvel report   the tool from its start to the written page (wall, CPU
//                    and peak memory of the process; medians of N runs)
//   in Chromium      the page opened from its file at each range, from the
//                    start of the navigation to the load event, which comes
//                    after the page's script has drawn every chart (they
//                    draw without animation), and to the first frame after
//                    it; and a switch of range within the open page
// and prints the figures; nothing is asserted. Without chromium the
// browser's part is left out, and said so.
//
//   quorvel-report-bench [--runs N] [--rows N]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "support/browser.h"
#include "support/weather_rows.h"

namespace quorvel::bench {
namespace {

constexpr double child_timeout_seconds = 120;
constexpr std::int64_t year_start = 1704067200;  // 2024-01-01 00:00

double seconds_since(const std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(int runs, std::size_t rows) {
  const std::optional<db_settings> db = db_from_environment();
  if (!db) {
    std::fprintf(stderr,
                 "quorvel-report-bench: set QUORVEL_MYSQL_HOST, _PORT, _USER and _PASSWORD "
                 "(scripts/private-mariadb start DIR writes them to DIR/env)\n");
    return 2;
  }
  const std::filesystem::path dir = make_work_directory("quorvel-report-bench");
  const std::string database = "quorvel_report_bench_" + std::to_string(getpid());
  sql admin(*db);
  // The table as shipped, its index on the time included.
  create_weather_database(admin, database);

  auto start = std::chrono::steady_clock::now();
  insert_weather_rows(admin, generated_weather_rows(year_start, rows, 300, 1));
  std::printf("quorvel-report-bench: %zu rows of 5 minutes generated and stored in %.1f s\n", rows,
              seconds_since(start));

  const std::filesystem::path config =
      write_configuration(dir / "quorvel.conf", "/dev/null", *db, database);
  const std::filesystem::path www = dir / "www";
  const std::vector<std::string> tool = {QUORVEL_TOOL_PATH, "-c",    config.string(),
                                         "report",          "--out", www.string()};
  // Medians of `runs` runs of the tool, one line of the table; false when a
  // run fails.
  const auto measure = [&](const char* what) {
    std::vector<double> wall, cpu, rss;
    for (int k = 0; k < runs; ++k) {
      const child_result r = run_child(tool, dir / "stdout", dir / "stderr", child_timeout_seconds);
      if (!r.exited || r.status != 0) {
        std::fprintf(stderr, "quorvel report failed: %s\n", read_file(dir / "stderr").c_str());
        return false;
      }
      wall.push_back(r.wall_seconds);
      cpu.push_back(r.cpu_seconds);
      rss.push_back(static_cast<double>(r.peak_rss_kb));
    }
    const auto page_size = std::filesystem::file_size(www / "index.html");
    std::printf("%-34s %10.1f %10.1f %8.1f   (page %.0f kB, %d runs)\n", what, median(wall) * 1e3,
                median(cpu) * 1e3, median(rss) / 1024.0, static_cast<double>(page_size) / 1024.0,
                runs);
    return true;
  };
  std::printf("%-34s %10s %10s %8s\n", "run (medians)", "wall ms", "cpu ms", "rss MB");
  if (!measure("quorvel report, a year")) return 1;
  // Catch-up beside the logger all year: a history record at every row,
  // each read and none drawn, the most the pauses' fill costs.
  admin.exec(
      "INSERT INTO weather_history SELECT STR_TO_DATE(timestamp, '%Y%m%d%H%i%s'), "
      "CONCAT(DATE_FORMAT(STR_TO_DATE(timestamp, '%Y%m%d%H%i%s'), '%Y-%m-%d %H:%i:%s'), "
      "'+00:00'), temp_in, temp_out, rel_pressure, rel_hum_in, rel_hum_out, rain_total, "
      "windspeed, wind_angle, dewpoint, wind_chill FROM weather");
  if (!measure("  with a year of history records")) return 1;
  std::fflush(stdout);

  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    std::printf("in Chromium: left out, no chromium on PATH (scripts/install-deps installs it)\n");
  } else {
    browser page(chromium, 1280, 1600);
    const std::string url = "file://" + (www / "index.html").string();
    std::printf("%-34s %10s %10s\n", "Chromium, page opened at (medians)", "load ms", "frame ms");
    for (const char* range : {"day", "week", "month", "year"}) {
      std::vector<double> load, frame;
      for (int k = 0; k < runs; ++k) {
        page.navigate("about:blank");
        page.navigate(url + "#" + range);
        load.push_back(page.evaluate("performance.getEntriesByType('navigation')[0].loadEventEnd")
                           .get<double>());
        frame.push_back(page.evaluate("new Promise((done) => requestAnimationFrame(() => "
                                      "requestAnimationFrame(() => done(performance.now()))))")
                            .get<double>());
      }
      std::printf("%-34s %10.1f %10.1f\n", range, median(load), median(frame));
    }
    std::vector<double> switches;
    for (int k = 0; k < runs; ++k) {
      for (const char* range : {"day", "year"}) {
        switches.push_back(page.evaluate(std::string("new Promise((done) => { const t = "
                                                     "performance.now(); addEventListener("
                                                     "'hashchange', () => done(performance.now() "
                                                     "- t), {once: true}); location.hash = '") +
                                         range + "'; })")
                               .get<double>());
      }
    }
    std::printf("%-34s %10.1f\n", "switch of range in the open page", median(switches));
    std::printf("console errors and exceptions: %zu\n", page.problems().size());
    for (const std::string& p : page.problems()) std::printf("  %s\n", p.c_str());
  }

  admin.exec("DROP DATABASE " + database);
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) {
  int runs = 5;
  long rows = 365 * 288;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--runs") == 0 && has_value) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--rows") == 0 && has_value) {
      rows = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: quorvel-report-bench [--runs N] [--rows N]\n");
      return 2;
    }
  }
  if (runs < 1 || rows < 1) {
    std::fprintf(stderr, "quorvel-report-bench: counts must be at least 1\n");
    return 2;
  }
  try {
    return quorvel::bench::run(runs, static_cast<std::size_t>(rows));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-report-bench: %s\n", e.what());
    return 1;
  }
}
