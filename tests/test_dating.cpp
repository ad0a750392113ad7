// The time of each history record: the bookkeeping read as interval, minutes
// left, newest time, newest slot and records held, its sanity checks, and
// local console times turned into moments in a fixed time zone with both
// daylight-saving changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "station/history.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

constexpr const char* berlin = "Europe/Berlin";

// count1, count2, newest time stamp, byte1, byte2: as decode_info gives them.
history::info bookkeeping(int interval, int left, station_timestamp newest, int slot, int held) {
  return {interval, left, newest, slot, held};
}

TEST(HistoryDating, TheNewestRecordAndTheOnesBeforeIt) {
  scoped_time_zone zone(berlin);
  // A record every 5 minutes, the next in 3; the newest at 14:35 CET in slot
  // 11, all 175 held; the console's clock and the host's agree on 14:37.
  const history::ring_dating d =
      history::date_ring(bookkeeping(5, 3, {35, 14, 15, 3, 2024}, 11, 175), {37, 14, 15, 3, 2024},
                         utc_time(2024, 3, 15, 13, 37, 10));
  ASSERT_EQ(d.problem, "");
  const history::schedule& s = d.ring;
  EXPECT_EQ(s.interval, 5);
  EXPECT_EQ(s.minutes_left, 3);
  EXPECT_EQ(s.newest_slot, 11);
  EXPECT_EQ(s.held, 175);
  EXPECT_EQ(s.newest, utc_time(2024, 3, 15, 13, 35));

  const struct {
    int age, slot;
    std::time_t time;
  } records[] = {
      {0, 11, utc_time(2024, 3, 15, 13, 35)},  {1, 10, utc_time(2024, 3, 15, 13, 30)},
      {11, 0, utc_time(2024, 3, 15, 12, 40)},  {12, 174, utc_time(2024, 3, 15, 12, 35)},
      {174, 12, utc_time(2024, 3, 14, 23, 5)},  // the oldest: 00:05 local
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.age);
    EXPECT_EQ(history::record_slot(s, r.age), r.slot);
    EXPECT_EQ(history::record_time(s, r.age), r.time);
    EXPECT_EQ(history::slot_time(s, r.slot), r.time);
  }

  // With 20 held, slots 11 back to 167; the others hold no record.
  history::schedule few = s;
  few.held = 20;
  EXPECT_EQ(history::slot_time(few, 167), utc_time(2024, 3, 15, 12, 0));
  EXPECT_EQ(history::slot_time(few, 166), std::nullopt);
  EXPECT_EQ(history::slot_time(few, 12), std::nullopt);
}

// Across a change the records keep their interval in absolute time, so the
// local times jump with the zone while the moments do not.
TEST(HistoryDating, DaylightSavingChanges) {
  scoped_time_zone zone(berlin);
  const struct {
    const char* what;
    station_timestamp newest, clock;
    int interval, left;
    std::time_t host, expected;
  } cases[] = {
      // Spring: 02:00 CET becomes 03:00 CEST. 03:05 CEST is 01:05 UTC; the
      // record before it, 5 minutes earlier, was made at 01:55 CET.
      {"after the spring gap",
       {5, 3, 31, 3, 2024},
       {7, 3, 31, 3, 2024},
       5,
       3,
       utc_time(2024, 3, 31, 1, 7),
       utc_time(2024, 3, 31, 1, 5)},
      // Autumn: 03:00 CEST becomes 02:00 CET, and 02:10 happens twice.
      {"first 02:10, summer time",
       {10, 2, 27, 10, 2024},
       {12, 2, 27, 10, 2024},
       5,
       3,
       utc_time(2024, 10, 27, 0, 12),
       utc_time(2024, 10, 27, 0, 10)},
      {"second 02:10, winter time",
       {10, 2, 27, 10, 2024},
       {12, 2, 27, 10, 2024},
       5,
       3,
       utc_time(2024, 10, 27, 1, 12),
       utc_time(2024, 10, 27, 1, 10)},
      // Hourly records, the next in 2 minutes: the newest was made 58 minutes
      // before the host's 02:08 CET, at 02:10 CEST, though 02:10 CET is nearer.
      {"an hour's interval in the repeated hour",
       {10, 2, 27, 10, 2024},
       {8, 2, 27, 10, 2024},
       60,
       2,
       utc_time(2024, 10, 27, 1, 8),
       utc_time(2024, 10, 27, 0, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const history::ring_dating d =
        history::date_ring(bookkeeping(c.interval, c.left, c.newest, 50, 175), c.clock, c.host);
    ASSERT_EQ(d.problem, "");
    EXPECT_EQ(d.ring.newest, c.expected);
  }

  // The records before the spring newest: 03:00 CEST, then 01:55 CET.
  const history::ring_dating spring =
      history::date_ring(bookkeeping(5, 3, {5, 3, 31, 3, 2024}, 50, 175), {7, 3, 31, 3, 2024},
                         utc_time(2024, 3, 31, 1, 7));
  EXPECT_EQ(history::record_time(spring.ring, 1), utc_time(2024, 3, 31, 1, 0));
  EXPECT_EQ(history::record_time(spring.ring, 2), utc_time(2024, 3, 31, 0, 55));
}

// The messages of the table of refusals in doc/catch-up.md, as patterns:
// "..." stands for any text, N and M for a number.
std::vector<std::regex> documented_refusals() {
  const std::string doc = read_file(QUORVEL_SOURCE_DIR "/doc/catch-up.md");
  const std::size_t table = doc.find("| Refused when |");
  EXPECT_NE(table, std::string::npos) << "no table of refusals in doc/catch-up.md";
  std::vector<std::regex> patterns;
  std::size_t at = doc.find('\n', table);
  while (at != std::string::npos && doc.compare(at + 1, 1, "|") == 0) {
    const std::size_t end = doc.find('\n', at + 1);
    const std::string row = doc.substr(at + 1, end - at - 1);
    at = end;
    const std::size_t open = row.rfind("| `");
    if (open == std::string::npos) continue;
    const std::string message = row.substr(open + 3, row.rfind('`') - open - 3);
    std::string pattern = regex_escaped(message);
    pattern = std::regex_replace(pattern, std::regex(R"(\\\.\\\.\\\.)"), ".+");
    pattern = std::regex_replace(pattern, std::regex(R"(\b[NM]\b)"), "[0-9]+");
    patterns.emplace_back(pattern);
  }
  return patterns;
}

TEST(HistoryDating, InconsistentBookkeepingIsRefusedByName) {
  scoped_time_zone zone(berlin);
  const std::time_t host = utc_time(2024, 3, 15, 13, 37);
  const station_timestamp clock{37, 14, 15, 3, 2024};
  const station_timestamp newest{35, 14, 15, 3, 2024};
  const struct {
    history::info info;
    station_timestamp clock;
    std::time_t host;
    const char* problem;
  } cases[] = {
      {bookkeeping(241, 3, newest, 11, 175), clock, host,
       "history interval of 241 minutes is outside 1 to 240"},
      {bookkeeping(4096, 3, newest, 11, 175), clock, host,
       "history interval of 4096 minutes is outside 1 to 240"},
      {bookkeeping(5, 6, newest, 11, 175), clock, host,
       "6 minutes until the next history record exceed the interval of 5"},
      {bookkeeping(5, 3, newest, 175, 175), clock, host,
       "newest history slot 175 is beyond the ring's last slot 174"},
      {bookkeeping(5, 3, newest, 11, 176), clock, host,
       "176 history records held exceed the ring's 175"},
      {bookkeeping(5, 3, newest, 11, 175),
       {0, 0, 0, 0, 2000},
       host,
       "the console's clock reads 2000-00-00 00:00, which is not a time"},
      {bookkeeping(5, 3, newest, 11, 175),
       {30, 2, 31, 3, 2024},
       utc_time(2024, 3, 31, 0, 30),
       "the console's clock reads 2024-03-31 02:30, a time that this computer's time zone skips"},
      // A clock never set runs from its power-up time, and its records with it.
      {bookkeeping(5, 3, {10, 0, 1, 1, 2000}, 11, 175),
       {12, 0, 1, 1, 2000},
       host,
       "the console's clock reads 2000-01-01 00:12, 12730465 minutes behind this computer's "
       "clock (2024-03-15 14:37); more than 30 minutes apart, the records would be dated wrong"},
      {bookkeeping(5, 3, newest, 11, 175),
       {8, 15, 15, 3, 2024},
       host,
       "the console's clock reads 2024-03-15 15:08, 31 minutes ahead of this computer's clock "
       "(2024-03-15 14:37); more than 30 minutes apart, the records would be dated wrong"},
      {bookkeeping(5, 3, {60, 14, 15, 3, 2024}, 11, 175), clock, host,
       "the newest history record's time stamp 2024-03-15 14:60 is not a time"},
      {bookkeeping(5, 3, {35, 14, 30, 2, 2024}, 11, 175), clock, host,
       "the newest history record's time stamp 2024-02-30 14:35 is not a time"},
      {bookkeeping(5, 3, {35, 2, 31, 3, 2024}, 11, 175),
       {37, 3, 31, 3, 2024},
       utc_time(2024, 3, 31, 1, 37),
       "the newest history record's time stamp 2024-03-31 02:35 is a time that this computer's "
       "time zone skips"},
      {bookkeeping(5, 3, {41, 14, 15, 3, 2024}, 11, 175), clock, host,
       "the newest history record's time 2024-03-15 14:41 is 4 minutes after the console's clock "
       "(2024-03-15 14:37)"},
      {bookkeeping(5, 3, {28, 14, 15, 3, 2024}, 11, 175), clock, host,
       "the newest history record's time 2024-03-15 14:28 is 9 minutes before the console's clock "
       "(2024-03-15 14:37), more than the interval of 5 minutes"},
  };
  // Each refusal is worded as the table of doc/catch-up.md gives it.
  const std::vector<std::regex> documented = documented_refusals();
  ASSERT_FALSE(documented.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    EXPECT_EQ(history::date_ring(c.info, c.clock, c.host).problem, c.problem);
    EXPECT_TRUE(std::any_of(documented.begin(), documented.end(), [&](const std::regex& r) {
      return std::regex_match(c.problem, r);
    })) << "not in the table of doc/catch-up.md";
  }

  // Just inside each limit.
  const struct {
    station_timestamp newest, clock;
  } fine[] = {
      {{40, 14, 15, 3, 2024}, clock},                // 3 minutes after the clock
      {{29, 14, 15, 3, 2024}, clock},                // one interval and 3 minutes before
      {{5, 15, 15, 3, 2024}, {7, 15, 15, 3, 2024}},  // the clock 30 minutes ahead
      {{5, 14, 15, 3, 2024}, {7, 14, 15, 3, 2024}},  // and 30 behind
  };
  for (const auto& f : fine) {
    SCOPED_TRACE(timestamp_text(f.newest));
    EXPECT_EQ(history::date_ring(bookkeeping(5, 3, f.newest, 11, 175), f.clock, host).problem, "");
  }
}

TEST(HistoryDating, NoRecordsHeldNeedNoTime) {
  scoped_time_zone zone(berlin);
  const history::ring_dating d =
      history::date_ring(bookkeeping(5, 3, {0, 0, 0, 0, 2000}, 0, 0), {37, 14, 15, 3, 2024},
                         utc_time(2024, 3, 15, 13, 37));
  EXPECT_EQ(d.problem, "");
  EXPECT_EQ(d.ring.held, 0);
  EXPECT_EQ(history::records_after(d.ring, 0), 0);
}

TEST(HistoryDating, RecordsAfterTheNewestStored) {
  history::schedule s;
  s.interval = 5;
  s.minutes_left = 3;
  s.newest = utc_time(2024, 3, 15, 13, 35);
  s.newest_slot = 11;
  s.held = 175;
  const struct {
    std::time_t stored;
    int held, newer;
  } cases[] = {
      {utc_time(2024, 3, 15, 13, 20), 175, 3},  // 13:35, 13:30, 13:25
      {utc_time(2024, 3, 15, 13, 35), 175, 0},  // the newest itself
      {utc_time(2024, 3, 15, 13, 50), 175, 0},  // newer than anything held
      {utc_time(2024, 3, 15, 13, 22), 175, 3},  // off the records' times
      // 13:25 lies within half an interval after 13:23: taken as that record.
      {utc_time(2024, 3, 15, 13, 23), 175, 2},
      {utc_time(2024, 3, 15, 13, 32, 30), 175, 0},  // half an interval exactly
      {utc_time(2024, 3, 14, 0, 0), 175, 175},      // older than the whole ring
      {utc_time(2024, 3, 14, 0, 0), 20, 20},        // only 20 held
      {0, 175, 175},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    s.held = c.held;
    EXPECT_EQ(history::records_after(s, c.stored), c.newer);
  }
}

TEST(HistoryDating, LocalMoments) {
  scoped_time_zone zone(berlin);
  const struct {
    station_timestamp local;
    std::time_t near;
    std::optional<std::time_t> moment;
  } cases[] = {
      {{0, 12, 1, 7, 2024}, 0, utc_time(2024, 7, 1, 10, 0)},    // summer time
      {{0, 12, 1, 1, 2024}, 0, utc_time(2024, 1, 1, 11, 0)},    // winter time
      {{59, 1, 31, 3, 2024}, 0, utc_time(2024, 3, 31, 0, 59)},  // the last minute before the gap
      {{0, 2, 31, 3, 2024}, 0, std::nullopt},                   // the gap
      {{59, 2, 31, 3, 2024}, 0, std::nullopt},
      {{0, 3, 31, 3, 2024}, 0, utc_time(2024, 3, 31, 1, 0)},
      {{30, 2, 27, 10, 2024}, utc_time(2024, 10, 27, 0, 0), utc_time(2024, 10, 27, 0, 30)},
      {{30, 2, 27, 10, 2024}, utc_time(2024, 10, 27, 2, 0), utc_time(2024, 10, 27, 1, 30)},
      {{0, 0, 29, 2, 2024}, 0, utc_time(2024, 2, 28, 23, 0)},  // a leap day
      {{0, 0, 29, 2, 2023}, 0, std::nullopt},                  // none that year
      {{0, 24, 1, 1, 2024}, 0, std::nullopt},
      {{0, 0, 1, 13, 2024}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(timestamp_text(c.local));
    EXPECT_EQ(history::local_moment(c.local, c.near), c.moment);
  }
}

}  // namespace
}  // namespace quorvel
