// Where the page's rows come from: the table `weather`, read with the
// logger's database settings (the server or the SQLite file), and where the logger paused, the
// console's history records that quorvel catch-up stored in `weather_history`. Only read: the
// session is a read-only transaction, so the queries see the tables as they were at one moment and
// no statement of this tool could change them.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "report/model.h"

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::report {

// One row of a query as it arrives, NULL as an empty optional.
using result_row = db::row_view;

// The newest row whose timestamp is 14 digits, and that lies no later than
// the moment `until`, every column the page shows, named: timestamp, the
// numeric columns in the order of `columns`, then wind_direction, tendency,
// forecast; with `utc` (a table with time_utc) then time_utc, and the
// newest by it among the rows that have it.
std::string newest_query(const db::connection& db, bool utc, std::time_t until);

// How many rows lie after the moment `after` (by time_utc with `utc`, else
// by their timestamps), and the latest timestamp of them.
std::string later_query(const db::connection& db, bool utc, std::time_t after);

// The rows from `since` to `until` (timestamps): timestamp, then the
// numeric columns in the order of `columns`, but rain_24h (which only the
// newest reading shows; NaN in the rows); with `utc` then time_utc.
std::string rows_query(std::string_view since, std::string_view until, bool utc);

// The history records from `since` (a time_text) on: time_local, then the
// columns in the order of `history_columns`.
std::string history_query(std::string_view since);

// What a history record gives the charts: the temperatures, humidities and
// wind. Its rain counter is the console's own, not the logged total, and
// its pressure not said to be the relative one, so rain and pressure stay
// NaN in the rows it fills.
inline constexpr column history_columns[] = {
    column::temp_in,    column::temp_out,    column::dewpoint,  column::wind_chill,
    column::rel_hum_in, column::rel_hum_out, column::windspeed, column::wind_angle,
};

// The moment of a logged row: its time_utc where that names a moment at
// most 18 hours from the wall clock `wall`; else the moment the wall clock
// names in the process's time zone (the earlier one in an hour it repeats).
// Returns the moment and sets *offset to how far `wall` is ahead of it.
std::int64_t moment_of(std::int64_t wall, std::optional<std::string_view> utc,
                       std::int64_t* offset);

// A result row of newest_query; nothing when its timestamp is no time.
std::optional<newest_row> newest_of(result_row r, bool utc);

// A result row of rows_query; nothing when its timestamp is no time.
std::optional<row> row_of(result_row r, bool utc);

// A result row of history_query; nothing when its time_local is no time.
std::optional<row> history_row_of(result_row r);

// Reads the newest row as read_table takes it into *newest (nothing for an
// empty table). Returns the failure as a text that names the database;
// empty on success.
std::string read_newest_row(const station_config& config, std::optional<newest_row>* newest,
                            std::time_t now = std::time(nullptr));

// Reads the newest row and the rows of the longest range before it into
// *table (an empty table leaves it empty), in the order of their moments
// (by time_utc where the table has it), their pauses filled from
// weather_history (fill_pauses) where that table is there and may be read.
// Rows dated more than history::future_limit_minutes after `now` are left
// out, and counted in table->later. Returns the failure as a text that
// names the database; empty on success.
std::string read_table(const station_config& config, table_data* table,
                       std::time_t now = std::time(nullptr));

}  // namespace quorvel::report
