/*
 * Fetches the newest row of the table weather and turns it back into a reading for the SPIKE
 * comparison. The query and the loop that fills the reading walk the same list with the same
 * filter, so values are matched to quantities by position alone. A missing, unreadable or too
 * distant row gives nothing silently; a database error also sets the problem text.
 */
#include "logger/previous.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "station/quantities.h"

namespace quorvel::logger {
namespace {

// A SPIKE that is not finite counts as not set.
bool any_spike(const station_config& config) {
  for (const double spike : config.spikes.of) {
    if (std::isfinite(spike)) return true;
  }
  return false;
}

// The numbers of the row, by the columns of the list.
std::string newest_query() {
  std::string query = "SELECT timestamp";
  for (const quantity_info& q : quantities) {
    if (in_row(q) && is_checkable(q)) query += ", " + std::string(q.column);
  }
  return query + " FROM weather ORDER BY timestamp DESC LIMIT 1";
}

// "YYYYMMDDhhmmss" of the local time as a moment; nothing for another text.
std::optional<std::time_t> local_moment(std::string_view stamp) {
  if (stamp.size() != 14) return std::nullopt;
  int fields[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int f = 0; f < 6; ++f) {
    const char* begin = stamp.data() + at;
    // Each field must fill its width: "20240315143000" gives 2024, 3, 15, 14, 30 and 0.
    const auto [end, error] = std::from_chars(begin, begin + widths[f], fields[f]);
    if (error != std::errc{} || end != begin + widths[f]) return std::nullopt;
    at += static_cast<std::size_t>(widths[f]);
  }
  std::tm local{};
  local.tm_year = fields[0] - 1900;
  local.tm_mon = fields[1] - 1;
  local.tm_mday = fields[2];
  local.tm_hour = fields[3];
  local.tm_min = fields[4];
  local.tm_sec = fields[5];
  // Leaves it to mktime to find out whether summer time applies.
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

double number_or_unknown(const std::optional<std::string>& text) {
  if (!text) return current_readings::unknown;
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  // The whole text must be a number: "21.4x" is unknown, not 21.4.
  return error == std::errc{} && stop == end ? value : current_readings::unknown;
}

}  // namespace

std::optional<current_readings> newest_stored_reading(const station_config& config, std::time_t now,
                                                      std::string* problem) {
  // Without a SPIKE the database is not contacted at all.
  if (!any_spike(config)) return std::nullopt;
  db::connection db;
  std::vector<db::row> rows;
  db::error e = db::connect(config, &db);
  if (e.number == 0) e = db::query(db, newest_query(), &rows);
  if (e.number != 0) {
    *problem = "no SPIKE check this run, the newest stored reading is not known: " +
               std::to_string(e.number) + ": " + e.text;
    return std::nullopt;
  }
  if (rows.empty() || !rows[0][0]) return std::nullopt;
  const std::optional<std::time_t> at = local_moment(*rows[0][0]);
  // The limit holds both ways, for a row dated ahead of the clock as well: 3600 s apart still
  // serves, 3601 s does not.
  if (!at || now - *at > newest_reading_age_limit || *at - now > newest_reading_age_limit) {
    return std::nullopt;
  }
  current_readings previous;
  // Column 0 is the timestamp; the filter below must stay the one in newest_query, or values shift
  // to the wrong quantity.
  std::size_t column = 1;
  for (const quantity_info& q : quantities) {
    if (in_row(q) && is_checkable(q)) previous.*q.number = number_or_unknown(rows[0][column++]);
  }
  return previous;
}

}  // namespace quorvel::logger
