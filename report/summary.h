// Climate summaries in the NOAA layout: the monthly table (a line per day
// of the month and the month's line) and the yearly one (a line per month
// and the year's, in three sections: temperature, precipitation, wind), as
// plain ASCII text. Pure functions of the rows (model.h) that the page reads
// too, their pauses filled from the console's history; nothing here touches
// the database or a file.
//
// Days are the wall clock's, as logged: a row counts on the day of its
// local time, so the day that summer time ends has 25 hours of rows and the
// day it starts 23.
//
// What a day, a month and a year give:
// - mean temperature: the time average of the outdoor temperature of the
//   rows, each row weighted by the interval it stands for (a logged row the
//   usual step between the logged rows, a history record the usual step
//   between the records), so that a pause filled at the console's interval
//   counts for its hours;
// - high and low, with the time (a month: the day; a year: the month) each
//   was first reached;
// - heating and cooling degree days: per day max(base - mean, 0) and
//   max(mean - base, 0) with the base 65 °F (18.3 °C); a month's and a year's
//   are the sums of its days';
// - rain: per day the increase of the rain total (rain_per_day, as the page
//   counts it), a month's and a year's the sums;
// - average wind speed: the time average as for the temperature; high wind
//   with its time; the dominant direction: the vector average of the
//   directions, each weighted by its speed and interval (none in a calm).
// The yearly lines add the mean of the days' highs and of their lows, the
// counts of days at or beyond the thresholds (max >= 90 °F / 30 °C, max <=
// 32 °F / 0 °C, min <= 32 °F / 0 °C, min <= 0 °F / -20 °C), the largest day
// of rain and the counts of days with rain of at least 0.01, 0.1 and 1 in
// (0.3, 3 and 30 mm).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "report/model.h"

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::report {

// What the summaries are shown in, from the configured units: the labels
// ("F", "in", "mph"), the decimals of rain, the degree-day base and the
// thresholds, all in those units.
struct climate_units {
  std::string temperature;  // "F" or "C"
  std::string rain;         // "in" or "mm"
  std::string wind;         // "mph", "kph" or "m/s"
  int rain_decimals = 1;    // 2 for inches
  double degree_day_base = 18.3;
  std::array<int, 4> temperature_thresholds{30, 0, 0, -20};  // max >=, max <=, min <=, min <=
  std::array<double, 3> rain_thresholds{0.3, 3, 30};
  bool feet = false;  // the elevation in feet
};

climate_units climate_units_of(const station_config& config);

// The head of both tables: the station's name (STATION_NAME), its elevation
// in metres (STATION_ELEVATION; none: not known) and its position in APRS
// notation (CITIZEN_WEATHER_LATITUDE, _LONGITUDE; empty: not known, as the
// built-in placeholder is).
struct station_header {
  std::string name;
  std::optional<int> elevation;
  std::string latitude;   // "4541.16N"
  std::string longitude;  // "12133.96W"
};

// The header of `config`; a STATION_ELEVATION that is no whole number of
// metres is a failure named in *problem (the header then shows none).
station_header station_header_of(const station_config& config, std::string* problem);

// A value with the wall time it was first reached at.
struct timed_value {
  double value = 0;
  std::int64_t wall = 0;
};

// What a day, a month or a year gives; a value that its rows do not give is
// NaN (an extreme: none).
struct climate {
  double mean = 0;
  std::optional<timed_value> high, low;
  double heating = 0, cooling = 0;  // degree days
  double rain = 0;
  double wind = 0;
  std::optional<timed_value> wind_high;
  double direction = 0;  // degrees, 0 to 360
  // Whether any of temperature, rain and wind is known.
  bool any() const;
};

struct month_climate {
  int year = 0, month = 0;
  std::vector<climate> days;  // one per day of the month, the 1st first
  climate total;
  // Of the days: the mean of their highs and of their lows (NaN: none), the
  // counts at the temperature thresholds, the largest day of rain (with the
  // start of its day) and the counts at the rain thresholds.
  double mean_high = 0, mean_low = 0;
  std::array<int, 4> temperature_days{};
  std::optional<timed_value> wettest;
  std::array<int, 3> rain_days{};
};

struct year_climate {
  int year = 0;
  std::array<month_climate, 12> months;
  month_climate total;  // over the year: `days` left empty
};

// The wall times a summary of `year` reads (`month` 0: the whole year):
// from the start of the day before its first day, whose rows give the
// first increase of the rain total, to its last second.
struct wall_span {
  std::int64_t since = 0;
  std::int64_t until = 0;
};
wall_span summary_span(int year, int month);

// The files of the summaries of the month and the year of the wall time
// `wall`, as quorvel report writes them beside the page
// ("summary-2024-03.txt", "summary-2024.txt"), and their titles ("Mar 2024",
// "2024").
struct summary_files {
  std::string month_file, year_file;
  std::string month_title, year_title;
};
summary_files summary_files_of(std::int64_t wall);

// The summaries of `rows` (in the order of their moments; they may begin a
// day early, for the rain of the first day), each row weighing its interval
// by `weights` (a weight of 0 takes the other kind's, or 1 s).
month_climate summarise_month(std::span<const row> rows, int year, int month,
                              const climate_units& units, const row_weights& weights);
year_climate summarise_year(std::span<const row> rows, int year, const climate_units& units,
                            const row_weights& weights);

// The tables as text, every line ending in "\n".
std::string monthly_summary_text(const month_climate& m, const station_header& header,
                                 const climate_units& units);
std::string yearly_summary_text(const year_climate& y, const station_header& header,
                                const climate_units& units);

// "Jan", "Feb", ... for 1 to 12.
std::string_view month_abbreviation(int month);

// The days of a month: 28 to 31.
int days_in_month(int year, int month);

}  // namespace quorvel::report
