// The row text of one run: values, time and statement, built without any I/O.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "config/config.h"
#include "station/compass.h"
#include "store/weather_row.h"
#include "tests/support/readings.h"

namespace quorvel {
namespace {

// Joins the time columns and the value columns by hand, without the UTC column that logger_row
// appends in the next test.
TEST(RowText, ExampleStatement) {
  EXPECT_EQ(store::insert_statement(store::time_text(row_time()),
                                    store::value_text(row_readings(), default_configuration)),
            row_statement);
}

// The row as a run makes it: the local time of the process's zone, and the
// same moment in UTC last.
TEST(RowText, RowOfARunCarriesItsMomentInUtc) {
  // Berlin is at UTC+1 on 15 March, so 13:30 UTC gives a local time of 14:30 in the row.
  const scoped_time_zone berlin("Europe/Berlin");
  // Dropping the last character of row_statement reopens its value list, so that the UTC value can
  // follow with its own closing parenthesis.
  EXPECT_EQ(store::logger_row(utc_time(2024, 3, 15, 13, 30), row_readings(), default_configuration),
            row_statement.substr(0, row_statement.size() - 1) + ", '2024-03-15 13:30:00')");
  // The repeated hour: one local time, two moments.
  const std::string summer =
      store::logger_row(utc_time(2024, 10, 27, 0, 10), row_readings(), default_configuration);
  const std::string winter =
      store::logger_row(utc_time(2024, 10, 27, 1, 10), row_readings(), default_configuration);
  // Clocks go back at 01:00 UTC that day: 00:10 UTC is 02:10 at UTC+2, and 01:10 UTC is 02:10
  // again at UTC+1. The local columns are therefore equal, and only the last column tells the two
  // rows apart.
  EXPECT_NE(summer.find("('20241027021000','2024-10-27','02:10:00', "), std::string::npos);
  EXPECT_NE(winter.find("('20241027021000','2024-10-27','02:10:00', "), std::string::npos);
  EXPECT_TRUE(summer.ends_with(", '2024-10-27 00:10:00')")) << summer;
  EXPECT_TRUE(winter.ends_with(", '2024-10-27 01:10:00')")) << winter;
}

TEST(RowText, TimeTextPadsEveryField) {
  EXPECT_EQ(store::time_text(civil_time(2009, 1, 7, 4, 5, 9)),
            "'20090107040509','2009-01-07','04:05:09'");
}

// Rounding may carry into a new digit, as 9999.99 becomes 10000.0, and it goes by magnitude below
// zero, as -7.16 becomes -7.2.
TEST(RowText, NumbersRoundToTheNearestTenthAndKeepTheirSign) {
  struct {
    double value;
    const char* text;
  } const cases[] = {
      {22.47, "'22.5'"},   {72.446, "'72.4'"}, {-3.5, "'-3.5'"},      {-7.16, "'-7.2'"},
      {-29.99, "'-30.0'"}, {0.0, "'0.0'"},     {1234.56, "'1234.6'"}, {9999.99, "'10000.0'"},
  };
  for (const auto& c : cases) {
    current_readings r = row_readings();
    r.temperature_indoor = c.value;
    // The indoor temperature is the first column, so a prefix is enough. The expected text
    // includes the closing quote, so a surplus decimal such as '22.47' fails too.
    EXPECT_EQ(store::value_text(r, default_configuration).substr(0, std::strlen(c.text)), c.text)
        << c.value;
  }
}

// Rain in inches and pressure in inHg keep hundredths: a tenth of an inHg is
// 3.4 hPa, a tenth of an inch more rain than most hours bring. Every other
// column keeps tenths in every unit; a factor set by hand keeps the base
// unit's decimals.
TEST(RowText, DecimalsFollowTheConfiguredUnits) {
  struct units_case {
    const char* file;
    double rain_factor;  // set by hand when not 0
    const char* rain_and_pressure;
  };
  const units_case cases[] = {
      {"", 0, "'0.0','12.5','1234.6','1013.5'"},
      {"TEMPERATURE F\nWIND_SPEED MPH\nRAIN IN\nPRESSURE INHG\n", 0,
       "'0.04','0.49','48.60','29.93'"},
      {"RAIN IN\n", 0, "'0.04','0.49','48.60','1013.5'"},
      {"PRESSURE INHG\nWIND_SPEED km/h\n", 0, "'0.0','12.5','1234.6','29.93'"},
      {"", 25.4, "'0.0','0.5','48.6','1013.5'"},
  };
  for (const units_case& c : cases) {
    SCOPED_TRACE(c.file);
    station_config config = default_configuration;
    // Applied on top of the defaults, so a case changes only the units its text names.
    apply_configuration_text(&config, c.file);
    // The readers have converted already: these are the values in the units.
    const bool inches = config.rain_unit == unit_id::inches || c.rain_factor != 0;
    const bool inhg = config.pressure_unit == unit_id::inches_of_mercury;
    // Only the factor changes here and rain_unit stays as it was, so 12.5 / 25.4 = 0.492 is
    // written as '0.5', not as the '0.49' of the inches cases.
    if (c.rain_factor != 0) config.rain_factor = c.rain_factor;
    current_readings r = row_readings();
    r.rain_1h = inches ? 1.02 / 25.4 : 0.02;  // 0.0402 in
    r.rain_24h = inches ? 12.5 / 25.4 : 12.5;
    r.rain_total = inches ? 1234.56 / 25.4 : 1234.56;
    // 1013.5 / 33.8638864 is about 29.929, which hundredths show as 29.93 and tenths would flatten
    // to 29.9.
    r.rel_pressure = inhg ? 1013.5 / 33.8638864 : 1013.5;
    // The leading columns are the same in every case, even with Fahrenheit and mph configured,
    // because value_text formats the numbers it is given and converts none.
    EXPECT_EQ(store::value_text(r, config),
              std::string("'21.4','5.2','1.3','45','80','3.5','225.0','SW','2.1',") +
                  c.rain_and_pressure + ",'Steady','Sunny'");
  }
}

TEST(RowText, CompassPointsClockwiseFromNorth) {
  const char* const expected[16] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                                    "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
  for (int index = 0; index < 16; ++index) {
    ASSERT_NE(compass_name(index), nullptr);
    EXPECT_STREQ(compass_name(index), expected[index]) << index;
  }
  // The valid indexes are 0 to 15; the neighbours on both sides give null instead of wrapping
  // round.
  EXPECT_EQ(compass_name(-1), nullptr);
  EXPECT_EQ(compass_name(16), nullptr);

  current_readings r = row_readings();
  // The name comes from the index and the degrees from their own field, so both are set to agree:
  // 8 * 22.5 = 180.
  r.wind_direction_index = 8;
  r.wind_direction = 180.0;
  EXPECT_NE(store::value_text(r, default_configuration).find(",'180.0','S',"), std::string::npos)
      << store::value_text(r, default_configuration);
  // Index 0 and 0.0 degrees are a real north wind and must not be taken for a missing value.
  r.wind_direction_index = 0;
  r.wind_direction = 0.0;
  EXPECT_NE(store::value_text(r, default_configuration).find(",'0.0','N',"), std::string::npos)
      << store::value_text(r, default_configuration);
}

TEST(RowText, NoValidWindSampleGivesNullWindColumns) {
  current_readings r = row_readings();
  r.wind_speed = std::numeric_limits<double>::quiet_NaN();
  r.wind_direction = std::numeric_limits<double>::quiet_NaN();
  // A valid index, left in place on purpose: the name must still be NULL when speed and direction
  // are NaN.
  r.wind_direction_index = 5;
  EXPECT_EQ(store::value_text(r, default_configuration),
            "'21.4','5.2','1.3','45','80',NULL,NULL,NULL,'2.1','0.0','1.2','345.6','1013.2',"
            "'Steady','Sunny'");
}

TEST(RowText, OnlyPlainWordsReachTheStatement) {
  current_readings r = row_readings();
  // The quote would end the SQL literal early. Such a text is replaced whole by NULL, not escaped,
  // and so is the empty forecast below.
  std::snprintf(r.tendency, sizeof r.tendency, "%s", "x'),(1");
  std::snprintf(r.forecast, sizeof r.forecast, "%s", "");
  EXPECT_EQ(store::value_text(r, default_configuration)
                .substr(store::value_text(r, default_configuration).rfind("'1013.2',")),
            "'1013.2',NULL,NULL");

  // A field without its terminating zero is not read past its end.
  std::memset(r.tendency, 'A', sizeof r.tendency);
  // A plain word in the last column shows that the unterminated tendency costs only its own
  // column.
  std::snprintf(r.forecast, sizeof r.forecast, "%s", "Unknown");
  EXPECT_EQ(store::value_text(r, default_configuration)
                .substr(store::value_text(r, default_configuration).rfind("'1013.2',")),
            "'1013.2',NULL,'Unknown'");

  r = row_readings();
  r.wind_direction_index = 16;  // outside the compass
  // Only the name becomes NULL; the degrees are still valid and stay in the row.
  EXPECT_NE(store::value_text(r, default_configuration).find(",'225.0',NULL,"), std::string::npos)
      << store::value_text(r, default_configuration);
}

TEST(RowText, DecimalCommaLocaleStillGivesFullStops) {
  // Copied into a string because the next setlocale call may overwrite the text that the returned
  // pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/install-deps generates it)";
  }
  // Makes sure the locale really uses a comma, since otherwise the test would prove nothing.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  const std::string text = store::value_text(row_readings(), default_configuration);
  // The locale belongs to the whole process, so it is put back before the comparison and later
  // tests do not inherit the comma.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(text,
            "'21.4','5.2','1.3','45','80','3.5','225.0','SW','2.1','0.0','1.2','345.6','1013.2',"
            "'Steady','Sunny'");
}

}  // namespace
}  // namespace quorvel
