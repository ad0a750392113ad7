// Rows of the table `weather` made up for the page's tests, the benchmark
// and the screenshot in doc/page.md: a daily and a yearly swing of the
// temperature, pressure drifting, wind that now and then has no valid
// sample (NULL), showers, and the rain total reset once a third of the way
// through. The same seed gives the same rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/database.h"

namespace quorvel {

// `count` rows `step` seconds apart, the first at `start` (seconds since
// 1970-01-01 of the local wall clock), each as the VALUES tuple of an INSERT
// of all 18 columns: ('20240315143000','2024-03-15','14:30:00',...).
std::vector<std::string> generated_weather_rows(std::int64_t start, std::size_t count,
                                                std::int64_t step, unsigned seed);

// Inserts `rows` into `table` (of the connection's current database),
// a thousand to a statement; into weather as its first 18 columns, time_utc
// left NULL where the table has it.
void insert_weather_rows(sql& db, const std::vector<std::string>& rows,
                         const std::string& table = "weather");

}  // namespace quorvel
