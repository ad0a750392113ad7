#include "report/report.h"

#include "config/config.h"
#include "config/units.h"
#include "fs/files.h"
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
  const outcome<std::string> library =
      fs::read_file(chart_js.string(), max_chart_js_bytes, fs::links::follow);
  if (!library) {
    return "Chart.js: cannot read " + library.failed->text +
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
  // Whatever stands there that is not a regular file of the same bytes is
  // replaced, never read through.
  const std::string library_copy = (dir / "chart.min.js").string();
  const outcome<std::string> present =
      fs::read_file(library_copy, max_chart_js_bytes, fs::links::refuse);
  if (!present || present.value != library.value) {
    if (const maybe_failure f = fs::replace_file(library_copy, library.value)) {
      return "cannot write " + f->text;
    }
  }
  result->page = dir / "index.html";
  if (const maybe_failure f = fs::replace_file(result->page.string(), html)) {
    return "cannot write " + f->text;
  }
  result->rows = table.rows.size();
  result->skipped = table.skipped;
  result->filled = table.filled;
  result->later = table.later;
  result->latest = table.latest;
  return "";
}

}  // namespace quorvel::report
