// quorvel report: the pure parts (times, thinning, rain per day, the day's
// extremes, escaping, atomic files), then the real tool against rows written
// to the private MariaDB server, its page opened from a file in a real
// headless Chromium: no console error, charts that are drawn, and the data
// that reaches the charts equal to the rows in the table.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "report/files.h"
#include "report/model.h"
#include "report/page.h"
#include "report/report.h"
#include "report/source.h"
#include "station/derived.h"
#include "support/browser.h"
#include "support/database.h"
#include "support/weather_rows.h"
#include "tests/support/database_test.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using json = nlohmann::json;
using report::column;
using report::point;
using testing::HasSubstr;
using testing::Not;

// Stands for an SQL NULL in rows and for a gap in points. NaN is unequal to itself, so the tests
// below look for it with std::isnan or through points_text, not with EXPECT_EQ on the value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// QUORVEL_BINARY_DIR has to be a string literal set by the build, since it is joined to "/quorvel"
// by literal concatenation.
const std::string quorvel_binary = QUORVEL_BINARY_DIR "/quorvel";

// 2024-03-14 00:00 and 2024-03-15 00:00 as the page counts time.
constexpr std::int64_t march_14 = 1710374400;
// Exactly 86400 s after march_14; the expected times below are written as offsets from these two
// midnights.
constexpr std::int64_t march_15 = 1710460800;

// Turns a series into one text, so that a whole series is compared at once and a failure shows all
// of it. Comparing the points themselves would fail at every gap, because NaN never equals NaN.
std::string points_text(const std::vector<point>& points) {
  std::string text;
  for (const point& p : points) {
    text += "(" + std::to_string(p.x) + "," + (std::isnan(p.y) ? "null" : exact_text(p.y)) + ")";
  }
  return text;
}

// Spaces the values evenly from time 0: with step 60 the value at index 4 gets x = 240. The bucket
// tests read their expected times from this.
std::vector<point> points_of(const std::vector<double>& values, std::int64_t step) {
  std::vector<point> points;
  for (std::size_t i = 0; i < values.size(); ++i) {
    points.push_back({static_cast<std::int64_t>(i) * step, values[i]});
  }
  return points;
}

// A row with every column NULL except the rain total. Its gap keeps the default, which the fill
// test below relies on to tell logged rows from merged records.
report::row row_at(std::int64_t time, double total) {
  report::row r;
  r.values.fill(nan);
  r.time = time;
  r[column::rain_total] = total;
  return r;
}

// ---------------------------------------------------------------------------
// Times and numbers
// ---------------------------------------------------------------------------

TEST(ReportModel, TimestampsAreDatesAndTimesThatExist) {
  // An empty time means that the text must be refused. The refused texts cover a day or month out
  // of range (29 February 2023, month 13, day 0), hour 24, minute 60, 13 or 15 digits instead of
  // 14, and characters that are not digits.
  struct {
    const char* text;
    std::optional<std::int64_t> time;
  } cases[] = {
      {"20240315000000", march_15},
      {"20240314233000", march_14 + 23 * 3600 + 1800},
      {"20240229120000", march_15 - 15 * 86400 + 12 * 3600},  // a leap day
      {"20240315235960", march_15 + 86400},                   // a leap second
      {"19700101000000", 0},
      {"20230229120000", std::nullopt},
      {"20241301000000", std::nullopt},
      {"20240300000000", std::nullopt},
      {"20240315240000", std::nullopt},
      {"20240315006000", std::nullopt},
      {"2024031500000", std::nullopt},
      {"202403150000000", std::nullopt},
      {"2024-03-15 00:0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report::parse_timestamp(c.text), c.time) << c.text;
    // The leap second is left out of the way back: 23:59:60 is stored as the next midnight and so
    // prints as 00:00:00. c.time has to be tested first, since substr(12) throws std::out_of_range
    // on the empty text.
    if (c.time && std::string(c.text).substr(12) != "60") {
      EXPECT_EQ(report::timestamp_of(*c.time), c.text);
    }
  }
  EXPECT_EQ(report::time_text(march_14 + 23 * 3600 + 1800 + 5), "2024-03-14 23:30:05");
  EXPECT_EQ(report::date_text(march_15 + 5), "2024-03-15");
}

// A logged row's moment: its time_utc where it has one that fits its local
// time, else its local time read in the report's zone; and where the wall
// clock's offset changes along the rows.
TEST(ReportModel, ARowsMomentIsItsUtcTimeOrItsLocalTimeInTheZone) {
  const scoped_time_zone berlin("Europe/Berlin");
  const std::int64_t repeated = *report::parse_timestamp("20241027021000");
  const struct {
    std::int64_t wall;
    std::optional<std::string_view> utc;
    std::time_t moment;
  } cases[] = {
      {repeated, "2024-10-27 00:10:00", utc_time(2024, 10, 27, 0, 10)},  // summer time
      {repeated, "2024-10-27 01:10:00", utc_time(2024, 10, 27, 1, 10)},  // winter time
      {*report::parse_timestamp("20240701120000"), std::nullopt, utc_time(2024, 7, 1, 10, 0)},
      {*report::parse_timestamp("20240101120000"), "2024-01-03 12:00:00",
       utc_time(2024, 1, 1, 11, 0)},
      {*report::parse_timestamp("20240101120000"), "no time", utc_time(2024, 1, 1, 11, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(report::time_text(c.wall) + " " + std::string(c.utc.value_or("none")));
    std::int64_t offset = 0;
    EXPECT_EQ(report::moment_of(c.wall, c.utc, &offset), c.moment);
    EXPECT_EQ(offset, c.wall - c.moment);
  }
  // Without time_utc the repeated hour is read as one of its passes.
  std::int64_t offset = 0;
  const std::int64_t guessed = report::moment_of(repeated, std::nullopt, &offset);
  EXPECT_TRUE(guessed == utc_time(2024, 10, 27, 0, 10) || guessed == utc_time(2024, 10, 27, 1, 10));

  std::vector<report::row> rows(4);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].time = static_cast<std::int64_t>(i) * 1800;
    rows[i].offset = i < 2 ? 7200 : 3600;
  }
  EXPECT_EQ(report::offset_changes(rows),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 7200}, {3600, 3600}}));
}

// The whole text must be a number. The refused texts include two that strtod alone would take: one
// with a leading space, and "inf", which would otherwise reach the charts as a value that JSON
// cannot hold.
TEST(ReportModel, NumbersAreWholeNumbersOrNaN) {
  EXPECT_EQ(report::parse_number("-3.5"), -3.5);
  EXPECT_EQ(report::parse_number("45"), 45);
  EXPECT_EQ(report::parse_number("1013.25"), 1013.25);
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("1.5x"), std::optional<std::string>("abc"),
        std::optional<std::string>(" 1"), std::optional<std::string>("inf")}) {
    EXPECT_TRUE(std::isnan(report::parse_number(text))) << text.value_or("NULL");
  }
}

// ---------------------------------------------------------------------------
// Thinning
// ---------------------------------------------------------------------------

TEST(ReportDecimate, FewPointsStayAsTheyAreAndALongPauseBreaksTheLine) {
  // Decimate takes the points, the most points allowed and the longest step a line may cross. With
  // 1000 allowed nothing is thinned, so the result shows the breaks alone. A break is a null point
  // halfway through the pause: (600 + 3000) / 2 = 1800 and (3300 + 9000) / 2 = 6150.
  const std::vector<point> points = {{0, 1}, {300, nan}, {600, 2}, {3000, 3}, {3300, 4}, {9000, 5}};
  // 900 s: no line across the 2400 s and the 5700 s without rows; none
  // either next to the NULL, which breaks the line itself.
  EXPECT_EQ(points_text(report::decimate(points, 1000, 900)),
            "(0,1)(300,null)(600,2)(1800,null)(3000,3)(3300,4)(6150,null)(9000,5)");
  // A threshold of 0 turns the breaks off; the null that was in the input stays.
  EXPECT_EQ(points_text(report::decimate(points, 1000, 0)),
            "(0,1)(300,null)(600,2)(3000,3)(3300,4)(9000,5)");
}

TEST(ReportDecimate, EachBucketKeepsItsLowestAndHighestInTimeOrder) {
  // 12 points, at most 6: three buckets of four.
  const std::vector<point> points = points_of({1, 5, 2, 3, /**/ 9, 0, 4, 4, /**/ 7, 7, 7, 7}, 60);
  // A bucket gives up to two points, hence three buckets for a limit of 6. In the second one the
  // highest (9 at 240) comes before the lowest (0 at 300), and time order wins over lowest first.
  // The third is flat, so its lowest and highest are the same point, which is kept once, at its
  // first time.
  EXPECT_EQ(points_text(report::decimate(points, 6, 0)), "(0,1)(60,5)(240,9)(300,0)(480,7)");

  // A bucket of NULLs alone is one gap, never a zero; NULLs beside values
  // leave the values.
  const std::vector<point> with_nulls =
      points_of({1, nan, 2, 3, /**/ nan, nan, nan, nan, /**/ nan, 7, 8, nan}, 60);
  // The gap of the all-NULL bucket takes the time of that bucket's first point, 4 * 60 = 240.
  EXPECT_EQ(points_text(report::decimate(with_nulls, 6, 0)),
            "(0,1)(180,3)(240,null)(540,7)(600,8)");
}

// 105120 rows are 365 days of 288 rows, one per 5 minutes. The sine stays between -1 and 1, so the
// 40 and the -30 planted below are the extremes of the year, and plain sampling at fixed steps
// would be likely to miss them.
TEST(ReportDecimate, AYearOfRowsFitsTheLimitAndKeepsItsPeaks) {
  std::vector<point> points;
  for (std::int64_t i = 0; i < 105120; ++i) {
    points.push_back({i * 300, std::sin(static_cast<double>(i) / 500.0)});
  }
  points[77777].y = 40;   // one gust
  points[12345].y = -30;  // one cold snap
  // A lone NULL among values must not cost its bucket the values beside it.
  points[50000].y = nan;
  const std::vector<point> thinned = report::decimate(points, report::max_points, 900);
  EXPECT_LE(thinned.size(), report::max_points);
  // The lower bound keeps the thinning from passing by dropping far more points than the limit
  // asks for.
  EXPECT_GE(thinned.size(), report::max_points * 9 / 10);
  double low = 1e9, high = -1e9;
  for (std::size_t i = 0; i < thinned.size(); ++i) {
    if (i > 0) {
      // Strictly rising times show that no point is sent twice and that no bucket gives its two
      // points in the wrong order.
      EXPECT_LT(thinned[i - 1].x, thinned[i].x);
    }
    if (std::isnan(thinned[i].y)) continue;
    low = std::min(low, thinned[i].y);
    high = std::max(high, thinned[i].y);
  }
  EXPECT_EQ(high, 40);
  EXPECT_EQ(low, -30);

  // Rows every 5 minutes with one missing day: the line breaks there.
  points.erase(points.begin() + 30000, points.begin() + 30288);
  // The 288 erased rows are one day. The points keep their times, so the row at 29999 * 300 is now
  // followed by the one at 30288 * 300, a step of 86700 s against the threshold of 900 s.
  const std::vector<point> with_pause = report::decimate(points, report::max_points, 900);
  // The window lies inside the missing day, so the NULL planted at index 50000 cannot be mistaken
  // for the break.
  const auto gap = std::find_if(with_pause.begin(), with_pause.end(), [](const point& p) {
    return std::isnan(p.y) && p.x > 30000 * 300 && p.x < 30288 * 300;
  });
  EXPECT_NE(gap, with_pause.end());
}

TEST(ReportDecimate, GapThresholdIsThreeUsualStepsAndAtLeastAMinute) {
  std::vector<report::row> rows;
  // The steps are 300, 300, 300, 4100 and 300. The usual step is 300, giving 900; an average would
  // be 1060 and would let one long pause raise the threshold that has to detect it.
  for (const std::int64_t t : {0, 300, 600, 900, 5000, 5300}) rows.push_back(row_at(t, 0));
  EXPECT_EQ(report::gap_threshold(rows), 900);
  rows = {row_at(0, 0), row_at(5, 0), row_at(10, 0)};
  // Three steps of 5 s are 15 s, which is raised to the minimum of 60.
  EXPECT_EQ(report::gap_threshold(rows), 60);
  rows.resize(1);
  // A single row has no step to measure. The result 0 is the value with which decimate inserts no
  // breaks.
  EXPECT_EQ(report::gap_threshold(rows), 0);
}

TEST(ReportFill, HistoryFillsOnlyThePausesAndItsLineRunsAtItsInterval) {
  // Logged every 5 minutes but from 00:30 to 02:30; the console's records
  // every 30 minutes, and none for 5 hours after 03:00.
  std::vector<report::row> logged;
  // Seven logged rows from 0 to 1800 and three from 9000 to 9600. Their temperature is 1 and that
  // of the records -7.5, so the value of a drawn point tells where it came from.
  for (std::int64_t t = 0; t <= 1800; t += 300) logged.push_back(row_at(t, 0));
  for (std::int64_t t = 9000; t <= 9600; t += 300) logged.push_back(row_at(t, 0));
  for (report::row& r : logged) r[column::temp_out] = 1;
  std::vector<report::row> history;
  for (const std::int64_t t : {0, 1800, 3600, 5400, 7200, 9000, 10800, 28800}) {
    history.push_back(row_at(t, 0));
    history.back()[column::temp_out] = -7.5;
  }
  // Of the eight records, those at 0, 1800 and 9000 meet a logged row and are dropped. The other
  // five are merged in time order, including 10800, which comes after the last logged row.
  EXPECT_EQ(report::fill_pauses(&logged, history), 5u);
  std::string times;
  for (const report::row& r : logged) {
    // An h marks a merged record. A gap of 0 means a logged row, which follows the threshold of
    // the whole series; a record carries its own.
    times += std::to_string(r.time) + (r.gap == 0 ? " " : "h ");
  }
  // 0, 1800 and 9000 have a logged row: the logged rows alone are drawn there.
  EXPECT_EQ(times, "0 300 600 900 1200 1500 1800 3600h 5400h 7200h 9000 9300 9600 10800h 28800h ");
  for (const report::row& r : logged) {
    if (r.gap != 0) {
      // Without a threshold of its own, a record 1800 s from its neighbour would lie beyond the
      // logged rows' 900 s and the filled line would fall apart into single points. With 5400 s
      // the step of 18000 s from 10800 to 28800 still breaks it, at the midpoint 19800.
      EXPECT_EQ(r.gap, 5400) << "three of the records' usual 30 minutes";
    }
  }

  // The line runs on from the logged rows through the records, and breaks
  // only where the records pause too.
  std::vector<point> points = report::series_of(logged, column::temp_out);
  EXPECT_EQ(points_text(report::decimate(points, 1000, report::gap_threshold(logged))),
            "(0,1)(300,1)(600,1)(900,1)(1200,1)(1500,1)(1800,1)(3600,-7.5)(5400,-7.5)"
            "(7200,-7.5)(9000,1)(9300,1)(9600,1)(10800,-7.5)(19800,null)(28800,-7.5)");

  // Nothing logged near a record: all merged; no records: nothing changes.
  std::vector<report::row> none;
  EXPECT_EQ(report::fill_pauses(&none, history), history.size());
  std::vector<report::row> unchanged = {row_at(0, 1), row_at(300, 2)};
  // An empty history must leave the logged rows as they are, the normal case for a logger with no
  // stored records.
  EXPECT_EQ(report::fill_pauses(&unchanged, {}), 0u);
  EXPECT_EQ(unchanged.size(), 2u);
}

// ---------------------------------------------------------------------------
// Rain per day and the day's extremes
// ---------------------------------------------------------------------------

TEST(ReportRain, PerDayIsTheTotalsIncreaseAcrossAResetAndNulls) {
  const std::vector<report::row> rows = {
      row_at(march_14 - 3600, 9.0),               // before the range: the base of the first
      row_at(march_14 + 23 * 3600 + 3000, 10.0),  // +1.0
      row_at(march_15 + 300, 10.4),               // +0.4
      row_at(march_15 + 600, nan),                // NULL: skipped
      row_at(march_15 + 3600, 11.0),              // +0.6
      row_at(march_15 + 7200, 0.2),               // reset: +0.2
      row_at(march_15 + 10800, 0.5),              // +0.3
  };
  // Each day's sum is placed at its noon, march_14 + 43200 being 1710417600. The 15th gets 0.4 +
  // 0.6 + 0.2 + 0.3 = 1.5: after a reset the new total itself counts as the increase. The range
  // reaches one hour into the 16th, which has no rows and so gives null, not a dry day of 0.
  EXPECT_EQ(points_text(report::rain_per_day(rows, march_14, march_15 + 86400 + 3600)),
            "(1710417600,1)(1710504000,1.5)(1710590400,null)");
}

TEST(ReportSummary, TheDaysLowestAndHighestWithTheFirstTimeEachWasReached) {
  // The first row belongs to the day before. Its -20 must not become the lowest of the 15th, but
  // its rain total of 5 is still needed as the base of that day's rain.
  std::vector<report::row> rows = {row_at(march_14 + 80000, 5), row_at(march_15 + 60, 5.5),
                                   row_at(march_15 + 120, 5.5), row_at(march_15 + 180, 6)};
  const double outdoor[] = {-20, 3, -1.5, 3};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i][column::temp_out] = outdoor[i];
  rows[2][column::windspeed] = 4;
  // Any time within the day selects it: march_15 + 3000 is cut back to midnight, and the rows from
  // there on are searched.
  const report::day_summary s = report::summarise_day(rows, march_15 + 3000);
  EXPECT_EQ(s.day, march_15);
  const auto& t = s.extremes[static_cast<std::size_t>(column::temp_out)];
  ASSERT_TRUE(t);
  EXPECT_EQ(t->min, -1.5);
  EXPECT_EQ(t->min_time, march_15 + 120);
  EXPECT_EQ(t->max, 3);
  // The highest, 3, is reached at 60 and again at 180; the earlier time is kept.
  EXPECT_EQ(t->max_time, march_15 + 60);
  const auto& wind = s.extremes[static_cast<std::size_t>(column::windspeed)];
  ASSERT_TRUE(wind);
  // Wind has one value on the day, and the NULLs around it must not count as 0, which would be a
  // lower minimum.
  EXPECT_EQ(wind->min, 4);
  // A column without values on the day has no extremes. The rain total has values but gets none
  // either, since it is a running counter; its rise is given as s.rain, from 5 to 6.
  EXPECT_FALSE(s.extremes[static_cast<std::size_t>(column::temp_in)]);
  EXPECT_FALSE(s.extremes[static_cast<std::size_t>(column::rain_total)]);
  EXPECT_EQ(s.rain, 1);
}

// ---------------------------------------------------------------------------
// Escaping
// ---------------------------------------------------------------------------

TEST(ReportEscape, DatabaseTextsCannotLeaveTheirPlace) {
  struct {
    std::string text, html;
  } html_cases[] = {
      {"Sunny", "Sunny"},
      {"<b>&\"'", "&lt;b&gt;&amp;&quot;&#39;"},
      {"</script><script>alert(1)</script>",
       "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"Gr\xC3\xBCn", "Gr\xC3\xBCn"},
      {"a\xC3", "a\xEF\xBF\xBD"},                                // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"\xF0\x9F\x8C\xA7", "\xF0\x9F\x8C\xA7"},
  };
  // Valid UTF-8 passes unchanged, while each byte of an invalid sequence becomes its own U+FFFD
  // (EF BF BD). The four bytes F4 90 80 80 would encode a value above U+10FFFF and so give four of
  // them, with the x behind them intact.
  for (const auto& c : html_cases) EXPECT_EQ(report::html_escape(c.text), c.html) << c.text;

  const json data = {{"t", "</script><!--&\xE2\x80\xA8\xE2\x80\xA9\xC3"}};
  const std::string text = report::script_json(data);
  EXPECT_EQ(text, R"({"t":"\u003c/script\u003e\u003c!--\u0026\u2028\u2029)"
                  "\xEF\xBF\xBD"
                  R"("})");
  // The escapes are part of JSON, so a parser gets the original text back; just the broken byte
  // stays replaced.
  EXPECT_EQ(json::parse(text)["t"], "</script><!--&\xE2\x80\xA8\xE2\x80\xA9\xEF\xBF\xBD");
}

TEST(ReportPage, AnEmptyTableSaysSo) {
  const std::string html = report::page_html({}, unit_labels{});
  EXPECT_THAT(html, HasSubstr("No data has been logged yet."));
  // With no rows the page needs neither data nor charts, so it carries no script element at all.
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  // The list must be there and be empty. A missing key would read as null here and fail the
  // comparison.
  EXPECT_EQ(report::page_data({}, unit_labels{})["ranges"], json::array());
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

TEST(ReportFiles, ADirectoryThatCannotBeMadeIsNamed) {
  temp_dir dir("quorvel-report");
  const std::filesystem::path page = dir / "index.html";
  write_file(page, "a file");
  EXPECT_THAT(report::make_directory(page), HasSubstr(page.string()));
}

// ---------------------------------------------------------------------------
// The tool against the database, the page in a browser
// ---------------------------------------------------------------------------

// Rows written out here: a day change at midnight, no valid wind sample at
// 00:05 (NULL), a calm of 0.0 at 00:10 that must stay a zero, and the rain
// total reset between 00:05 and 00:10.
// clang-format off
const char* const known_rows[] = {
  "('20240314233000','2024-03-14','23:30:00','21.0','4.0','1.0','44','80','2.0','180.0','S','3.0','0.0','0.5','100.0','1012.0','Steady','Cloudy')",
  "('20240314235500','2024-03-14','23:55:00','21.1','3.5','0.8','44','82','3.5','202.5','SSW','2.0','0.3','0.8','100.3','1011.5','Falling','Rainy')",
  "('20240315000500','2024-03-15','00:05:00','21.2','3.0','0.5','45','85',NULL,NULL,NULL,'3.0','0.9','1.4','100.9','1011.0','Falling','Rainy')",
  "('20240315001000','2024-03-15','00:10:00','21.3','-0.5','-1.0','45','90','0.0','0.0','N','-0.5','1.0','1.5','0.1','1010.6','Falling','Rainy')",
  "('20240315003000','2024-03-15','00:30:00','21.4','-1.5','-2.0','46','91','5.5','270.0','W','-4.0','0.7','1.8','0.4','1010.2','Steady','Rainy')",
};
// clang-format on
constexpr std::int64_t t1 = march_14 + 84600, t2 = march_14 + 86100, t3 = march_15 + 300,
                       t4 = march_15 + 600, t5 = march_15 + 1800;

// For every canvas: how many pixels of its chart area are painted, and of
// each dataset how many pixels have its colour and how many points it has.
constexpr const char* canvas_census = R"js((() => {
  const rgb = (c) => c.startsWith('#') ? [1, 3, 5].map((i) => parseInt(c.substr(i, 2), 16))
                                       : c.match(/[\d.]+/g).slice(0, 3).map(Number);
  const out = {};
  for (const canvas of document.querySelectorAll('canvas')) {
    const chart = Chart.getChart(canvas);
    const a = chart.chartArea;
    const ratio = canvas.width / chart.width;
    const x0 = Math.floor(a.left * ratio), y0 = Math.floor(a.top * ratio);
    const w = Math.ceil((a.right - a.left) * ratio), h = Math.ceil((a.bottom - a.top) * ratio);
    const pixels = canvas.getContext('2d').getImageData(x0, y0, w, h).data;
    let painted = 0;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) ++painted;
    const datasets = chart.data.datasets.map((d) => {
      const [r, g, b] = rgb(d.type === 'bar' ? d.backgroundColor : d.borderColor);
      let n = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        if (pixels[i + 3] > 0 && Math.abs(pixels[i] - r) < 16 && Math.abs(pixels[i + 1] - g) < 16 &&
            Math.abs(pixels[i + 2] - b) < 16) ++n;
      }
      const value = (p) => Array.isArray(p) ? p[1] : p.y;
      const placed = chart.getDatasetMeta(chart.data.datasets.indexOf(d)).data.filter(
          (e) => !e.skip && Number.isFinite(e.x) && Number.isFinite(e.y) && e.x >= a.left - 1 &&
                 e.x <= a.right + 1).length;
      return { label: d.label, pixels: n, placed: placed,
               points: d.data.filter((p) => value(p) !== null).length };
    });
    out[canvas.id] = { painted: painted, datasets: datasets };
  }
  return out;
})())js";

// Switches the page to a range through its address and waits for the charts.
std::string show_range(const std::string& name) {
  // If the address already names the range, setting it again would raise no hashchange and the
  // promise would never settle, so that case goes straight to shown. The listener is added before
  // the address changes. The answer is the range that the page itself recorded on its body, read
  // in a later animation frame.
  return "new Promise((done) => { const shown = () => requestAnimationFrame(() => "
         "done(document.body.dataset.range)); if (location.hash === '#" +
         name +
         "') return shown(); addEventListener('hashchange', shown, {once: true}); "
         "location.hash = '" +
         name + "'; })";
}

// The page tests count on the browser to tell every error: a page with one
// of each kind shows them all.
TEST(Browser, TellsConsoleErrorsExceptionsAndFailedLoads) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    // In CI a missing browser is a failure, because a skip would let all the page tests drop out
    // unnoticed. Elsewhere it is a skip.
    if (std::getenv("CI") != nullptr) FAIL() << "CI is set but chromium is not installed";
    GTEST_SKIP() << "no chromium on PATH and QUORVEL_CHROMIUM unset";
  }
  temp_dir dir("quorvel-browser");
  write_file(dir / "page.html",
             "<!DOCTYPE html><html><body><canvas id=c width=50 height=50></canvas>"
             "<script src=\"missing.js\"></script>"
             "<script>console.error('said', 42); console.log('fine');</script>"
             "<script>document.getElementById('c').getContext('2d').fillRect(0, 0, 10, 10);"
             "throw new Error('thrown');</script></body></html>");
  browser page(chromium, 400, 300);
  page.navigate("file://" + (dir / "page.html").string());
  EXPECT_EQ(page.evaluate("1 + 1"), 2);
  // evaluate waits for a promise and returns what it resolves to; show_range depends on this.
  EXPECT_EQ(page.evaluate("new Promise((done) => setTimeout(() => done('later'), 10))"), "later");
  // An error inside the evaluated script becomes a C++ exception, so a misspelt name in a test
  // cannot pass as an empty result.
  EXPECT_THROW(page.evaluate("undefinedName.x"), std::runtime_error);
  const std::vector<std::string>& problems = page.problems();
  // Looks for a part of the text, because the wording and the addresses around it come from the
  // browser.
  const auto has = [&](const std::string& text) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& p) { return p.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("console.error: said 42")) << testing::PrintToString(problems);
  EXPECT_TRUE(has("thrown")) << testing::PrintToString(problems);
  EXPECT_TRUE(has("missing.js")) << testing::PrintToString(problems);
  // console.log is not a problem; if it counted, any page that logs would fail the tests that
  // expect none.
  EXPECT_FALSE(has("fine"));
  const std::string png = page.screenshot_png(false);
  // These eight bytes are the signature that opens every PNG file.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The points of the series of `column` on the chart `chart` of a range of
// the page's data; null when there is none.
json chart_series(const json& range, const std::string& chart, const std::string& column) {
  // A chart or series that is not found gives null, which equals none of the expected arrays. The
  // key "charts" itself must exist, since operator[] on a const json object requires it. The
  // parameter column hides the type of that name within this function.
  for (const json& ch : range["charts"]) {
    if (ch["id"] != chart) continue;
    for (const json& s : ch["series"]) {
      if (s["column"] == column) return s["points"];
    }
  }
  return json();
}

// A database of the test's own with the table of sql/weather.sql, a
// configuration that names it, a directory for the page, and the browser.
class ReportRun : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    chromium_ = find_chromium();
    if (chromium_.empty()) {
      if (std::getenv("CI") != nullptr)
        FAIL() << "CI is set but chromium is not installed (scripts/install-deps installs it)";
      GTEST_SKIP() << "no chromium on PATH and QUORVEL_CHROMIUM unset (scripts/install-deps "
                      "installs it)";
    }
    write_db_configuration(work_ / "quorvel.conf", "/dev/null");
  }

  void insert(const std::vector<std::string>& tuples) { insert_weather_rows(*sql_, tuples); }

  program_output report(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {quorvel_binary, "-c",    (work_ / "quorvel.conf").string(),
                                     "report",       "--out", page_dir_.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The rows made up here have no time_utc: their local times are read
    // in the report's time zone, UTC, as the times the tests expect.
    child_setup setup;
    setup.environment = {"TZ=UTC"};
    return run_program(argv, work_.path(), setup);
  }

  // The page, written by the tool, opened in the browser.
  browser& open_page(int width = 1280, int height = 1600) {
    // On success the tool prints the path of the page and nothing else, so that a script can use
    // the output directly.
    const program_output out = report();
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, (page_dir_ / "index.html").string() + "\n");
    // A second call ends the earlier browser and starts a fresh one. A test that opens the page
    // twice must use the newly returned reference and gets the problems of the new page alone.
    browser_.emplace(chromium_, width, height);
    browser_->navigate("file://" + (page_dir_ / "index.html").string());
    return *browser_;
  }

  // Needs an open page. The data is read from the element after the browser has parsed the HTML,
  // so an escaping mistake that cuts the element short shows up here too.
  json embedded() {
    return browser_->evaluate("JSON.parse(document.getElementById('weather-data').textContent)");
  }

  // Shows the range first and then counts, since the census reads the canvases as they are at that
  // moment. The ASSERT leaves just this method; the calling test goes on.
  void expect_every_chart_drawn(const std::string& range) {
    EXPECT_EQ(browser_->evaluate(show_range(range)), range);
    const json census = browser_->evaluate(canvas_census);
    ASSERT_EQ(census.size(), 5u) << census.dump();
    for (const auto& [id, canvas] : census.items()) {
      EXPECT_GT(canvas["painted"].get<int>(), 0) << range << " " << id;
      for (const json& d : canvas["datasets"]) {
        // Every value has its place on the chart, and what has values shows.
        EXPECT_EQ(d["placed"], d["points"]) << range << " " << id << " " << d.dump();
        // A series of nulls alone rightly paints nothing, for example a column that was never
        // filled.
        if (d["points"].get<int>() > 0) {
          EXPECT_GT(d["pixels"].get<int>(), 0) << range << " " << id << " " << d.dump();
        }
      }
    }
  }

  std::string chromium_;
  // Built when the fixture is constructed, after the base class's work_. The directory is not
  // created here: the tool has to make it, and the failure test checks that it is absent.
  std::filesystem::path page_dir_ = work_ / "www";
  // Optional because the browser needs the path found in SetUp and starts when a page is opened.
  std::optional<browser> browser_;
};

QUORVEL_ON_BOTH_BACKENDS(ReportRun);

TEST_P(ReportRun, TheChartsGetExactlyTheRowsOfTheTable) {
  insert({std::begin(known_rows), std::end(known_rows)});
  browser& page = open_page();
  const json data = embedded();

  EXPECT_EQ(data["newest"]["timestamp"], "20240315003000");
  EXPECT_EQ(data["newest"]["values"]["temp_out"], -1.5);
  EXPECT_EQ(data["newest"]["wind_direction"], "W");
  EXPECT_EQ(data["units"]["temperature"], "°C");
  ASSERT_EQ(data["ranges"].size(), 4u);
  const json& day = data["ranges"][0];
  EXPECT_EQ(day["name"], "day");
  EXPECT_EQ(day["from"], t1);
  EXPECT_EQ(day["to"], t5);

  EXPECT_EQ(chart_series(day, "temperature", "temp_out"),
            json::parse("[[" + std::to_string(t1) + ",4.0],[" + std::to_string(t2) + ",3.5],[" +
                        std::to_string(t3) + ",3.0],[" + std::to_string(t4) + ",-0.5],[" +
                        std::to_string(t5) + ",-1.5]]"));
  // No valid sample is a gap, the calm a zero.
  EXPECT_EQ(chart_series(day, "wind", "windspeed"),
            json::parse("[[" + std::to_string(t1) + ",2.0],[" + std::to_string(t2) + ",3.5],[" +
                        std::to_string(t3) + ",null],[" + std::to_string(t4) + ",0.0],[" +
                        std::to_string(t5) + ",5.5]]"));
  EXPECT_EQ(chart_series(day, "wind", "wind_angle")[2][1], nullptr);
  // Feels like, from each row's outdoor temperature, humidity and wind;
  // nothing where the wind is not known.
  const json feels = chart_series(day, "temperature", "feels_like");
  ASSERT_EQ(feels.size(), 5u) << feels;
  EXPECT_EQ(feels[0], json::array({t1, derived::feels_like(4.0, 80, 2.0)}));
  EXPECT_EQ(feels[2], json::array({t3, nullptr}));
  EXPECT_EQ(feels[4], json::array({t5, derived::feels_like(-1.5, 91, 5.5)}));
  EXPECT_EQ(chart_series(day, "humidity", "rel_hum_out")[4], json::array({t5, 91}));
  EXPECT_EQ(chart_series(day, "pressure", "rel_pressure")[3], json::array({t4, 1010.6}));
  EXPECT_EQ(chart_series(day, "rain", "rain_1h")[3], json::array({t4, 1.0}));
  EXPECT_EQ(data["ranges"][1]["from"], march_14);
  EXPECT_EQ(data["ranges"][1]["to"], march_15 + 86400);
  // 14th: +0.3; 15th: +0.6, the reset's 0.1, +0.3.
  EXPECT_EQ(
      chart_series(data["ranges"][1], "rain", "rain_per_day"),
      json::array({json::array({march_14 + 43200, 0.3}), json::array({march_15 + 43200, 1.0})}));

  // What Chart.js holds is what the page carries.
  EXPECT_EQ(page.evaluate("JSON.stringify(Chart.getChart('chart-wind').data.datasets[0].data)"),
            chart_series(day, "wind", "windspeed").dump());

  // The newest reading and the extremes of its day, as a person reads them.
  const std::string current = page.evaluate("document.getElementById('current').innerText");
  EXPECT_THAT(current, HasSubstr("Outdoor temperature\t-1.5\u00a0°C"));
  EXPECT_THAT(current, HasSubstr("5.5\u00a0m/s from W (270°)"));
  EXPECT_THAT(current, HasSubstr("1010.2\u00a0hPa, Steady"));
  const std::string extremes = page.evaluate("document.getElementById('day').innerText");
  EXPECT_THAT(extremes, HasSubstr("Lowest and highest on 2024-03-15"));
  EXPECT_THAT(extremes, HasSubstr("Outdoor temperature\t-1.5\u00a0°C\t00:30\t3\u00a0°C\t00:05"));
  EXPECT_THAT(extremes, HasSubstr("Wind speed\t0\u00a0m/s\t00:10\t5.5\u00a0m/s\t00:30"));
  EXPECT_THAT(extremes, HasSubstr("Rain on the day\t1\u00a0mm"));

  expect_every_chart_drawn("day");
  expect_every_chart_drawn("week");
  EXPECT_THAT(page.problems(), testing::IsEmpty());
}

// A row stamped in 2038 (a clock that was wrong, a hand edit) is no reading
// yet made: taken for the newest it would leave every chart but its own
// empty. It is left out, with a notice, and the page is that of the rest.
TEST_P(ReportRun, RowsDatedAfterThisComputersClockAreLeftOut) {
  std::vector<std::string> rows(std::begin(known_rows), std::end(known_rows));
  rows.push_back(std::regex_replace(known_rows[4], std::regex("2024031500"), "2038011903"));
  rows.push_back(std::regex_replace(known_rows[4], std::regex("20240315"), "20991231"));
  insert(rows);
  const program_output out = report();
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err,
            "quorvel report: 2 rows left out: dated after this computer's clock (the latest "
            "20991231003000)\n");
  open_page();
  const json data = embedded();
  EXPECT_EQ(data["newest"]["timestamp"], "20240315003000");
  EXPECT_EQ(data["ranges"][0]["from"], t1);
  EXPECT_EQ(chart_series(data["ranges"][0], "temperature", "temp_out").size(), 5u);
}

TEST_P(ReportRun, HostileTextsInTheTableStayTexts) {
  insert({std::begin(known_rows), std::end(known_rows)});
  if (on_server()) {  // SQLite's TEXT columns take any text
    sql_->exec(
        "ALTER TABLE weather MODIFY wind_direction VARCHAR(100) CHARACTER SET utf8mb4, "
        "MODIFY tendency VARCHAR(100) CHARACTER SET utf8mb4, "
        "MODIFY forecast VARCHAR(100) CHARACTER SET utf8mb4");
    sql_->exec("SET NAMES utf8mb4");
  }
  const std::string tendency = "</script><script>window.owned=1</script>";
  const std::string forecast = "<img src=x onerror=\"window.owned=2\">&amp;'\xE2\x80\xA8";
  const std::string direction = "<b>W</b>";
  const auto literal = [](std::string text) {
    for (std::size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2)) {
      text.insert(at, 1, '\'');
    }
    return "'" + text + "'";
  };
  sql_->exec("UPDATE weather SET tendency = " + literal(tendency) +
             ", forecast = " + literal(forecast) + ", wind_direction = " + literal(direction) +
             " WHERE timestamp = '20240315003000'");

  browser& page = open_page();
  const std::string html = read_file(page_dir_ / "index.html");
  EXPECT_THAT(html, Not(HasSubstr("<script>window.owned")));
  EXPECT_THAT(html, Not(HasSubstr("<img")));
  EXPECT_THAT(html, Not(HasSubstr("<b>W")));
  EXPECT_EQ(page.evaluate("String(window.owned)"), "undefined");
  EXPECT_EQ(page.evaluate("document.querySelectorAll('img, b, script:not([src])').length"), 2)
      << "the data and the page's own script only";
  const json data = embedded();
  EXPECT_EQ(data["newest"]["tendency"], tendency);
  EXPECT_EQ(data["newest"]["forecast"], forecast);
  EXPECT_EQ(data["newest"]["wind_direction"], direction);
  const std::string current = page.evaluate("document.getElementById('current').textContent");
  EXPECT_THAT(current, HasSubstr(tendency));
  EXPECT_THAT(current, HasSubstr("from " + direction));
  expect_every_chart_drawn("day");
  EXPECT_THAT(page.problems(), testing::IsEmpty());
}

TEST_P(ReportRun, AnEmptyTableGivesAPageThatSaysSo) {
  browser& page = open_page();
  EXPECT_EQ(page.evaluate("document.querySelector('.empty').textContent"),
            "No data has been logged yet.");
  EXPECT_EQ(page.evaluate("document.querySelectorAll('canvas').length"), 0);
  EXPECT_THAT(page.problems(), testing::IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(page_dir_ / "chart.min.js"));
}

TEST_P(ReportRun, TwoWeeksOfRowsDrawEveryRange) {
  // Every 5 minutes from 2024-03-01 on. With QUORVEL_REPORT_SCREENSHOT set
  // the page of the last week is saved there as PNG (the picture of doc/page.md).
  insert(generated_weather_rows(march_15 - 14 * 86400, 14 * 288, 300, 7));
  browser& page = open_page(1200, 900);
  const json data = embedded();
  for (const json& range : data["ranges"]) {
    for (const json& chart : range["charts"]) {
      for (const json& s : chart["series"]) {
        EXPECT_LE(s["points"].size(), report::max_points) << range["name"] << " " << s["column"];
      }
    }
  }
  for (const char* range : {"day", "week", "month", "year"}) expect_every_chart_drawn(range);
  if (const char* shot = std::getenv("QUORVEL_REPORT_SCREENSHOT"); shot != nullptr && *shot) {
    EXPECT_EQ(page.evaluate(show_range("week")), "week");
    write_file(shot, page.screenshot_png(true));
  }
  EXPECT_THAT(page.problems(), testing::IsEmpty());
}

TEST_P(ReportRun, PausesOfTheLoggerAreFilledFromTheConsolesHistory) {
  // A day of rows every 5 minutes, but none from 03:00 to 05:55; the
  // console's records every 30 minutes of the day, as catch-up stores them.
  std::vector<std::string> rows = generated_weather_rows(march_14, 288, 300, 7);
  rows.erase(rows.begin() + 36, rows.begin() + 72);
  insert(rows);
  std::vector<std::string> records;
  for (int half_hour = 0; half_hour < 48; ++half_hour) {
    const std::string local = report::time_text(march_14 + half_hour * 1800);
    records.push_back(
        "('" + local + "','" + local +
        "+00:00','21.0','-7.5','1000.0','40','70','10.0','2.0','90.0','-9.0','-8.5')");
  }
  insert_weather_rows(*sql_, records, "weather_history");

  const auto day_series = [this](const std::string& chart, const std::string& c) {
    const json data = embedded();
    return chart_series(data["ranges"][0], chart, c);
  };
  const std::int64_t before = march_14 + 3 * 3600 - 300, after = march_14 + 6 * 3600;
  const auto within_pause = [&](const json& points) {
    json inside = json::array();
    for (const json& p : points) {
      if (p[0].get<std::int64_t>() > before && p[0].get<std::int64_t>() < after) {
        inside.push_back(p);
      }
    }
    return inside;
  };

  browser& page = open_page();
  EXPECT_EQ(embedded()["filled"], 5);
  // 03:00 and 06:00 lie within a step of a logged row: the logged rows are drawn there.
  json filled = json::array();
  for (const std::int64_t t : {3, 4, 5}) {
    if (t > 3) filled.push_back(json::array({march_14 + t * 3600, -7.5}));
    filled.push_back(json::array({march_14 + t * 3600 + 1800, -7.5}));
  }
  EXPECT_EQ(within_pause(day_series("temperature", "temp_out")), filled);
  EXPECT_EQ(within_pause(day_series("temperature", "wind_chill"))[0][1], -8.5);
  EXPECT_EQ(within_pause(day_series("humidity", "rel_hum_out"))[0][1], 70);
  EXPECT_EQ(within_pause(day_series("wind", "windspeed"))[0][1], 2.0);
  // The record's pressure and rain are not the logged ones: gaps there.
  for (const json& p : within_pause(day_series("pressure", "rel_pressure"))) {
    EXPECT_EQ(p[1], nullptr) << p;
  }
  EXPECT_EQ(page.evaluate("document.querySelector('p.filled').textContent"),
            "Where the logger paused, 5 records of the console's history fill the lines of "
            "temperature, humidity and wind.");
  expect_every_chart_drawn("day");
  EXPECT_THAT(page.problems(), testing::IsEmpty());

  // Without the table (no catch-up) the pause is a gap, and the page is made.
  sql_->exec("DROP TABLE weather_history");
  browser& without = open_page();
  EXPECT_EQ(embedded()["filled"], 0);
  const json gap = within_pause(day_series("temperature", "temp_out"));
  ASSERT_EQ(gap.size(), 1u) << gap;
  EXPECT_EQ(gap[0][1], nullptr);
  EXPECT_EQ(without.evaluate("document.querySelectorAll('p.filled').length"), 0);
}

// The night summer time ends: 48 rows every 5 minutes from 01:00 CEST to
// 03:55 CET, the hour from 02:00 to 03:00 twice, the total rising 0.1 a row
// and the temperature a tenth. With time_utc they are drawn in the order
// they were read, the day's rain is 4.7 mm, and the times shown are the
// wall clock's.
TEST_P(ReportRun, TheHourThatRepeatsIsDrawnInOrderAndItsRainCountedOnce) {
  const std::time_t first = utc_time(2024, 10, 26, 23, 0);
  std::string values;
  {
    const scoped_time_zone berlin("Europe/Berlin");
    for (int i = 0; i < 48; ++i) {
      const std::time_t t = first + i * 300;
      std::tm local{}, utc{};
      localtime_r(&t, &local);
      gmtime_r(&t, &utc);
      char stamp[64], moment[32], numbers[96];
      std::strftime(stamp, sizeof stamp, "'%Y%m%d%H%M%S','%Y-%m-%d','%H:%M:%S'", &local);
      std::strftime(moment, sizeof moment, "'%Y-%m-%d %H:%M:%S'", &utc);
      std::snprintf(numbers, sizeof numbers, "'%.1f','%.1f'", 5.0 + 0.1 * i, 100.0 + 0.1 * i);
      values += std::string(i > 0 ? "," : "") + "(" + stamp + ",'21.0'," + numbers +
                ",'45','80','2.0','180.0','S','3.0','0.0','0.5'," +
                "'1.0','1012.0','Steady','Cloudy'," + moment + ")";
    }
  }
  // The columns named in the order of the values above.
  sql_->exec(
      "INSERT INTO weather (timestamp, rec_date, rec_time, temp_in, temp_out, rain_total, "
      "rel_hum_in, rel_hum_out, windspeed, wind_angle, wind_direction, wind_chill, rain_1h, "
      "rain_24h, dewpoint, rel_pressure, tendency, forecast, time_utc) VALUES " +
      values);

  browser& page = open_page();
  const json data = embedded();
  EXPECT_EQ(data["newest"]["timestamp"], "20241027035500");
  EXPECT_EQ(data["newest"]["time"], "2024-10-27 03:55:00");
  const json temperature = chart_series(data["ranges"][0], "temperature", "temp_out");
  ASSERT_EQ(temperature.size(), 48u) << temperature;
  for (std::size_t i = 0; i < temperature.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(temperature[i][0], static_cast<std::int64_t>(first) + 300 * static_cast<int>(i));
    EXPECT_NEAR(temperature[i][1].get<double>(), 5.0 + 0.1 * static_cast<double>(i), 1e-9);
  }
  const std::string extremes = page.evaluate("document.getElementById('day').innerText");
  EXPECT_THAT(extremes, HasSubstr("Lowest and highest on 2024-10-27"));
  EXPECT_THAT(extremes, HasSubstr("Outdoor temperature\t5\u00a0°C\t01:00\t9.7\u00a0°C\t03:55"));
  EXPECT_THAT(extremes, HasSubstr("Rain on the day\t4.7\u00a0mm"));
  // The axis reads the wall clock: 01:00, 02:00, 03:00.
  EXPECT_EQ(page.evaluate("JSON.stringify(Chart.getChart('chart-temperature').scales.x.ticks"
                          ".map((t) => t.label))"),
            R"(["01:00","02:00","03:00"])");
  expect_every_chart_drawn("day");
  expect_every_chart_drawn("week");
  EXPECT_THAT(page.problems(), testing::IsEmpty());
}

TEST_P(ReportRun, FailuresNameTheirCauseAndWriteNothing) {
  write_file(work_ / "quorvel.conf", "MYSQL_HOST 127.0.0.1\nMYSQL_PORT 1\nMYSQL_USERNAME x\n");
  program_output out = report();
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.err, HasSubstr("quorvel report: cannot read the table weather: "));
  EXPECT_THAT(out.err, HasSubstr("(server 127.0.0.1:1)"));
  EXPECT_FALSE(std::filesystem::exists(page_dir_));

  out = report({"--chart-js", (work_ / "none.js").string()});
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.err, HasSubstr((work_ / "none.js").string() + ": No such file or directory"));
  EXPECT_THAT(out.err, HasSubstr("libjs-chart.js"));
  EXPECT_FALSE(std::filesystem::exists(page_dir_));

  write_file(work_ / "www", "a file, not a directory");
  write_db_configuration(work_ / "quorvel.conf", "/dev/null");
  out = report();
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.err, HasSubstr(page_dir_.string()));
}

// Chart.js is read only from a regular file: a FIFO would hold the run for
// good, a link to an endless device would fill the memory. Its copy beside
// the page is replaced whatever stands there, never read through.
TEST_P(ReportRun, ChartJsIsReadOnlyFromARegularFile) {
  const std::string fifo = (work_ / "chart.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [given, kind] : {std::pair{fifo, "a FIFO"}, {"/dev/zero", "a device"}}) {
    const program_output out = report({"--chart-js", given});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "quorvel report: Chart.js: cannot read " + given + ": not a regular file (" +
                           kind +
                           ") (install the package libjs-chart.js, or name the file with "
                           "--chart-js)\n");
    EXPECT_FALSE(std::filesystem::exists(page_dir_));
  }

  std::filesystem::create_directory(page_dir_);
  const std::filesystem::path copy = page_dir_ / "chart.min.js";
  const std::string library = read_file(report::default_chart_js);
  for (const std::string what : {"fifo", "link to /dev/zero"}) {
    SCOPED_TRACE(what);
    std::filesystem::remove(copy);
    if (what == "fifo") {
      ASSERT_EQ(mkfifo(copy.c_str(), 0644), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", copy);
    }
    const program_output out = report();
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_FALSE(std::filesystem::is_symlink(copy));
    EXPECT_TRUE(std::filesystem::is_regular_file(copy));
    EXPECT_EQ(read_file(copy), library);
  }
}

}  // namespace
}  // namespace quorvel
