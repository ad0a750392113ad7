// quorvel report: the page of the logged data, from the table to the files.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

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
  std::filesystem::path page;                    // DIR/index.html
  std::size_t rows = 0;                          // rows the charts show (the longest range)
  std::size_t skipped = 0;                       // rows left out: a timestamp that is no time
  std::size_t filled = 0;                        // of `rows`, history records filling pauses
  std::size_t later = 0;                         // rows left out: dated after this computer's clock
  std::string latest;                            // the timestamp of the latest of them
  std::vector<std::filesystem::path> summaries;  // the month's and the year's, when written
};

// Reads the table with the settings of `config` and writes DIR/chart.min.js
// (a copy of `chart_js`, rewritten only when it differs), the climate
// summaries of the newest reading's month and year (summary_files_of in
// summary.h; none for an empty table) and then DIR/index.html, which links
// them, each replaced atomically (fs::replace_file); creates DIR when
// missing. Chart.js is read only from a regular file of at most
// max_chart_js_bytes; a copy in DIR that is anything else (a FIFO, a link)
// is replaced, never read through. Nothing is written when the table cannot
// be read or the summaries' head cannot be made. Returns the failure as a
// text naming its cause; empty on success.
std::string write_report(const station_config& config, const std::filesystem::path& dir,
                         const std::filesystem::path& chart_js, report_result* result);

// quorvel summary: the monthly climate summary of `month` of `year`, or
// with `month` 0 the yearly one, from the table read with the settings of
// `config`, in *text; *skipped counts the rows left out (a timestamp that is
// no time). Returns the failure as a text naming its cause; empty on
// success.
std::string summary_text(const station_config& config, int year, int month, std::string* text,
                         std::size_t* skipped, std::time_t now = std::time(nullptr));

}  // namespace quorvel::report
