#include "report/report.h"

#include "config/config.h"
#include "config/units.h"
#include "fs/files.h"
#include "report/files.h"
#include "report/page.h"
#include "report/source.h"
#include "report/summary.h"
#include "store/times.h"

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
  // The summaries of the newest reading's month and year, from the page's
  // rows, which reach back to the day before that year.
  std::vector<std::pair<std::string, std::string>> summaries;
  if (table.newest) {
    std::string problem;
    const station_header header = station_header_of(config, &problem);
    if (!problem.empty()) return "cannot write the climate summaries: " + problem;
    const climate_units units = climate_units_of(config);
    const summary_files files = summary_files_of(table.newest->wall());
    const store::wall_time t = store::wall_time_of(table.newest->wall());
    summaries.emplace_back(
        files.month_file,
        monthly_summary_text(summarise_month(table.rows, t.year, t.month, units, table.weights),
                             header, units));
    summaries.emplace_back(
        files.year_file,
        yearly_summary_text(summarise_year(table.rows, t.year, units, table.weights), header,
                            units));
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
  // The summaries before the page that links them.
  for (const auto& [name, text] : summaries) {
    if (const maybe_failure f = fs::replace_file((dir / name).string(), text)) {
      return "cannot write " + f->text;
    }
    result->summaries.push_back(dir / name);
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

std::string summary_text(const station_config& config, int year, int month, std::string* text,
                         std::size_t* skipped, std::time_t now) {
  text->clear();
  *skipped = 0;
  std::string problem;
  const station_header header = station_header_of(config, &problem);
  if (!problem.empty()) return problem;
  const climate_units units = climate_units_of(config);
  const wall_span span = summary_span(year, month);
  period_rows period;
  if (std::string e = read_rows(config, span.since, span.until, &period, now); !e.empty()) {
    return "cannot read the table weather: " + e;
  }
  *skipped = period.skipped;
  *text = month != 0
              ? monthly_summary_text(
                    summarise_month(period.rows, year, month, units, period.weights), header, units)
              : yearly_summary_text(summarise_year(period.rows, year, units, period.weights),
                                    header, units);
  return "";
}

}  // namespace quorvel::report
