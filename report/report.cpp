/*
 * Builds the report in memory before it touches the target directory: the chart library is read,
 * the table is read and the page is rendered, so a failure in any of these leaves an earlier
 * report as it was. The library copy and then the page are written. The counts reach *result last,
 * so after a failure they are still zero.
 */
#include "report/report.h"

#include "config/config.h"
#include "config/units.h"
#include "report/files.h"
#include "report/page.h"
#include "report/source.h"

#ifndef QUORVEL_CHART_JS
#define QUORVEL_CHART_JS "/usr/share/javascript/chart.js/chart.min.js"
#endif

namespace quorvel::report {

const char* const default_chart_js = QUORVEL_CHART_JS;

std::string write_report(const station_config& config, const std::filesystem::path& dir,
                         const std::filesystem::path& chart_js, report_result* result) {
  *result = {};
  // Everything that can fail without writing comes first.
  std::string library;
  if (std::string e = read_whole_file(chart_js, &library); !e.empty()) {
    return "Chart.js: " + e +
           " (install the package libjs-chart.js, or name the file with "
           "--chart-js)";
  }
  table_data table;
  if (std::string e = read_table(config, &table); !e.empty()) {
    return "cannot read the table weather: " + e;
  }
  const std::string html = page_html(table, labels_for(config));

  if (std::string e = make_directory(dir); !e.empty()) return e;
  // Chart.js first: a new page never names a library that is not there.
  const std::filesystem::path library_copy = dir / "chart.min.js";
  std::string present;
  // A copy that cannot be read counts as different, which covers the first run, when it does not
  // exist yet.
  if (!read_whole_file(library_copy, &present).empty() || present != library) {
    if (std::string e = write_file_atomically(library_copy, library); !e.empty()) return e;
  }
  result->page = dir / "index.html";
  if (std::string e = write_file_atomically(result->page, html); !e.empty()) return e;
  result->rows = table.rows.size();
  result->skipped = table.skipped;
  result->filled = table.filled;
  return "";
}

}  // namespace quorvel::report
