// Where the page's rows come from: the table `weather`, read with the
// logger's connection settings. Only read: the session is a read-only
// transaction, so the two queries see the table as it was at one moment
// and no statement of this tool could change it.
#pragma once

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
using result_row = db_row_view;

// The newest row whose timestamp is 14 digits, every column the page shows,
// named: timestamp, the numeric columns in the order of `columns`, then
// wind_direction, tendency, forecast.
std::string newest_query();

// The rows from `since` to `until` (timestamps), oldest first: timestamp,
// then the numeric columns in the order of `columns`, but rain_24h (which
// only the newest reading shows; NaN in the rows).
std::string rows_query(std::string_view since, std::string_view until);

// A result row of newest_query; nothing when its timestamp is no time.
std::optional<newest_row> newest_of(result_row r);

// A result row of rows_query; nothing when its timestamp is no time.
std::optional<row> row_of(result_row r);

// Reads the newest row and the rows of the longest range before it into
// *table (an empty table leaves it empty). Returns the failure as a text
// that names the server; empty on success.
std::string read_table(const station_config& config, table_data* table);

}  // namespace quorvel::report
