// quorvel report: the page of the logged data, from the table to the files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::report {

// Where Chart.js is found unless the caller names a file: where Debian's
// libjs-chart.js puts it, unless the build says otherwise (QUORVEL_CHART_JS).
extern const char* const default_chart_js;

// Chart.js is some 200 KiB; a file many times that is no copy of it.
inline constexpr std::size_t max_chart_js_bytes = std::size_t{16} << 20;

struct report_result {
  std::filesystem::path page;  // DIR/index.html
  std::size_t rows = 0;        // rows the charts show (the longest range)
  std::size_t skipped = 0;     // rows left out: a timestamp that is no time
  std::size_t filled = 0;      // of `rows`, history records filling pauses
  std::size_t later = 0;       // rows left out: dated after this computer's clock
  std::string latest;          // the timestamp of the latest of them
};

// Reads the table with the settings of `config` and writes DIR/chart.min.js
// (a copy of `chart_js`, rewritten only when it differs) and then
// DIR/index.html, each replaced atomically (fs::replace_file); creates DIR
// when missing. Chart.js is read only from a regular file of at most
// max_chart_js_bytes; a copy in DIR that is anything else (a FIFO, a link)
// is replaced, never read through. Nothing is written when the table cannot be read. Returns
// the failure as a text naming its cause; empty on success.
std::string write_report(const station_config& config, const std::filesystem::path& dir,
                         const std::filesystem::path& chart_js, report_result* result);

}  // namespace quorvel::report
