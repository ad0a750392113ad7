// The spool without a database: which lines may ever be sent, the replay
// decision, and the file operations on real files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "config/config.h"
#include "store/spool.h"
#include "store/weather_row.h"
#include "tests/support/readings.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

// The logger's row of row_readings().
const std::string& example = row_statement;

// Builds a near miss from a valid statement by changing the first place where `from` occurs; later
// occurrences stay as they are.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // A case whose search text is absent must not pass silently. Without the throw, a rejection case
  // would carry the untouched valid row, and an acceptance case would test the same row twice.
  if (at == std::string::npos) throw std::logic_error("not in the example: " + from);
  return text.replace(at, from.size(), to);
}

// Ties the checker to the builder: whatever insert_statement and value_text produce, even from odd
// readings, has to be recognised again. If the builder's format changes and the checker's does
// not, rows put in the spool would count as foreign lines and never be sent.
TEST(SpoolLine, AcceptsWhatTheRowBuilderWrites) {
  EXPECT_TRUE(store::is_logger_statement(example));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  current_readings r;
  r.temperature_indoor = -29.99;
  r.temperature_outdoor = -0.04;  // '-0.0'
  r.dewpoint = 1234567.89;
  r.humidity_indoor = nan;  // a value the reading could not take
  r.humidity_outdoor = 100;
  r.wind_speed = nan;
  r.wind_direction = nan;
  r.wind_direction_index = 3;
  // The checker refuses the quoted words 'inf' and 'nan' (see RejectsEveryOtherText), so the
  // builder has to write something else for an infinite reading.
  r.windchill = std::numeric_limits<double>::infinity();
  r.rain_1h = 0.05;
  r.rain_24h = 9999.99;
  // In fixed notation this value has 301 digits before the point. The checker must accept whatever
  // the builder makes of it.
  r.rain_total = 1e300;
  r.rel_pressure = 29.92;
  std::snprintf(r.tendency, sizeof r.tendency, "%s", "Unknown");
  // An empty text is written as NULL; a quoted empty string is among the rejected cases below.
  std::snprintf(r.forecast, sizeof r.forecast, "%s", "");
  std::tm t = civil_time(2023, 12, 31, 23, 59, 59);
  const std::string with_nulls =
      store::insert_statement(store::time_text(t), store::value_text(r, default_configuration));
  EXPECT_TRUE(store::is_logger_statement(with_nulls)) << with_nulls;

  // A number without a compass point is a pair the builder can write. The reverse, a NULL
  // direction followed by 'SW', is refused in RejectsEveryOtherText.
  r.wind_direction = 0.0;
  r.wind_direction_index = 99;  // outside the compass: NULL after a number
  // std::tm counts years from 1900 and months from 0, so month 1 is February and the row's time
  // becomes 2024-02-29 23:59:60.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 1;
  t.tm_mday = 29;  // a leap day
  t.tm_sec = 60;   // and a leap second
  const std::string outside =
      store::insert_statement(store::time_text(t), store::value_text(r, default_configuration));
  // Makes sure the row really holds the unusual pair; otherwise the acceptance check on the next
  // line would prove nothing about it.
  EXPECT_NE(outside.find("'0.0',NULL,"), std::string::npos) << outside;
  EXPECT_TRUE(store::is_logger_statement(outside)) << outside;

  // Rows written in any configured units: rain in inches and pressure in
  // inHg with two decimals, alone or together.
  for (const char* units : {"RAIN IN", "PRESSURE INHG", "RAIN IN\nPRESSURE INHG\nTEMPERATURE F"}) {
    // A fresh copy for each round, so that the units of one round do not carry over into the next.
    station_config config = default_configuration;
    apply_configuration_text(&config, units);
    const std::string row =
        store::insert_statement(store::time_text(t), store::value_text(r, config));
    // The same readings must give another text than in the default units. If the units were not
    // applied, the row would equal `outside` and the acceptance check would pass without testing
    // any new format.
    EXPECT_NE(row, outside) << units;
    EXPECT_TRUE(store::is_logger_statement(row)) << row;
  }
}

// The row of a run, with its moment in UTC last: at most 18 hours from its
// local time, a time that exists, nothing else.
TEST(SpoolLine, RowsWithTheirUtcTime) {
  // The local time of the example is 14:30:00, so 13:30:00 puts this row one hour ahead of UTC.
  // The extra value follows a comma and one blank, unlike the readings, which are separated by a
  // comma alone.
  const std::string with_utc = replaced(example, "'Sunny')", "'Sunny', '2024-03-15 13:30:00')");
  EXPECT_TRUE(store::is_logger_statement(with_utc));
  EXPECT_EQ(store::spool_form_of(with_utc)->table, "weather");
  // Against the local 2024-03-15 14:30:00 these lie 0, 6 and 18 hours before and 18 hours after.
  // The limit is therefore inclusive on both sides, and the date may differ from the local one.
  for (const char* utc : {"2024-03-15 14:30:00", "2024-03-15 08:30:00", "2024-03-14 20:30:00",
                          "2024-03-16 08:30:00"}) {
    EXPECT_TRUE(store::is_logger_statement(replaced(with_utc, "2024-03-15 13:30:00", utc))) << utc;
  }
  // Each line differs from the accepted row in one place. The UTC time may not be NULL, lack its
  // seconds, name a day that does not exist, carry an offset or a 'T', or be followed by a second
  // one; the blanks have to be exact too.
  for (const std::string& line : {
           replaced(with_utc, "'2024-03-15 13:30:00'", "NULL"),
           replaced(with_utc, "'2024-03-15 13:30:00'", "'2024-03-15 13:30'"),
           replaced(with_utc, "'2024-03-15 13:30:00'", "'2024-02-30 13:30:00'"),
           replaced(with_utc, "'2024-03-15 13:30:00'", "'2024-03-14 20:29:59'"),  // 18 h and 1 s
           replaced(with_utc, "'2024-03-15 13:30:00'", "'2024-03-15 13:30:00+00:00'"),
           replaced(with_utc, "'2024-03-15 13:30:00'", "'2024-03-15T13:30:00'"),
           replaced(with_utc, ", '2024-03-15 13:30:00'", ",'2024-03-15 13:30:00'"),
           replaced(with_utc, "'Sunny', ", "'Sunny',  "),
           replaced(with_utc, "13:30:00')", "13:30:00', '2024-03-15 13:30:00')"),
       }) {
    EXPECT_FALSE(store::is_logger_statement(line)) << line;
  }
}

// Each text must be refused, most of them being the valid row with one small change. The checker
// decides what is sent to the server as it stands, so it has to match the builder's exact output
// and not merely something SQL would accept.
TEST(SpoolLine, RejectsEveryOtherText) {
  // In the case with hour 24 the stamp and the clock time are changed together, so they still
  // agree and only the hour's range can refuse the row. The last entry puts a NUL byte inside the
  // text: the checker has to go by the string's length, not stop at the first NUL.
  const std::string rejected[] = {
      "",
      "INSERT INTO weather VALUES ()",
      example + ";",
      example + " ",
      example + "\r",
      " " + example,
      example + "; DROP TABLE weather",
      replaced(example, "'Sunny')",
               "'Sunny'),('20240315143001','2024-03-15','14:30:01', "
               "'21.4','5.2','1.3','45','80','3.5','225.0','SW','2.1','0.0',"
               "'1.2','345.6','1013.2','Steady','Sunny')"),
      replaced(example, "INSERT INTO weather", "INSERT INTO other"),
      replaced(example, "INSERT", "insert"),
      replaced(example, "INSERT INTO", "REPLACE INTO"),
      replaced(example, "VALUES (", "VALUES  ("),
      replaced(example, "'14:30:00', ", "'14:30:00',"),
      replaced(example, "'14:30:00', ", "'14:30:00',  "),
      replaced(example, ",'Sunny'", ""),                // a column short
      replaced(example, "'Sunny'", "'Sunny','Sunny'"),  // a column more
      replaced(example, "'21.4'", "'21.40'"),           // not the builder's format
      replaced(example, "'0.0'", "'0.00'"),             // hundredths, but not the others'
      replaced(example, "'1.2','345.6'", "'1.23','345.6'"),
      replaced(example, "'1013.2'", "'1013.245'"),
      replaced(example, "'21.4'", "'21'"),
      replaced(example, "'21.4'", "21.4"),  // unquoted
      replaced(example, "'21.4'", "'+21.4'"),
      replaced(example, "'21.4'", "' 21.4'"),
      replaced(example, "'21.4'", "'2.14e1'"),
      replaced(example, "'21.4'", "'inf'"),
      replaced(example, "'21.4'", "'nan'"),
      replaced(example, "'21.4'", "'21.4' OR 1"),
      replaced(example, "'21.4'", "NULL "),
      replaced(example, "'21.4'", "null"),
      replaced(example, "'45'", "'45.0'"),
      replaced(example, "'45'", "'045'"),
      replaced(example, "'SW'", "'XX'"),
      replaced(example, "'SW'", "'sw'"),
      replaced(example, "'3.5','225.0'", "NULL,NULL"),  // NULL direction has no compass point
      replaced(example, "'Steady'", "'Stea''dy'"),
      replaced(example, "'Steady'", "'x'),(1'"),
      replaced(example, "'Steady'", "''"),  // the builder writes NULL for that
      replaced(example, "'Steady'", "'Steady Rise'"),
      replaced(example, "'Steady'", "'Sixteenlettersss'"),  // longer than the field holds
      replaced(example, "'Steady'", "'Stéady'"),
      replaced(example, "'2024-03-15'", "'2024-03-16'"),  // not the 14-digit time
      replaced(example, "'14:30:00'", "'14:30:01'"),
      replaced(example, "'20240315143000'", "'20241315143000'"),
      replaced(example, "'20240315143000'", "'20230229143000'"),
      replaced(example, "'20240315143000'", "'2024031514300'"),
      replaced(example, "'20240315143000'", "'2024031514300x'"),
      replaced(example, "'20240315143000'", "NULL"),
      replaced(example, "'20240315143000','2024-03-15','14:30:00'",
               "'20240315243000','2024-03-15','24:30:00'"),
      replaced(example, "'20240315143000','2024-03-15','14:30:00'",
               "'20240315143000','2024-03-15'"),
      std::string(example).insert(40, 1, '\0'),
  };
  for (const std::string& line : rejected) {
    EXPECT_FALSE(store::is_logger_statement(line)) << line;
  }
}

// One test per class of the server's answers: which errors set a row aside
// and which only stop the replay until a later run.
TEST(SpoolLine, OnlyErrorsOfTheRowsOwnDataRefuseItForGood) {
  // The order of consequences matters here: a refused row goes aside and the replay moves on,
  // while a failed one stops it. An error that a row would meet again each time must be refused,
  // or that row would hold back all those behind it.
  EXPECT_EQ(store::classify_insert(db::failure_kind::none), store::insert_result::stored);
  struct {
    unsigned error;
    const char* what;
  } const refused[] = {
      {1048, "NULL for a NOT NULL column"},
      {1062, "unique key taken (a table keyed by time)"},
      {1264, "out of range"},
      {1265, "data truncated"},
      {1292, "incorrect date or time"},
      {1366, "incorrect value"},
      {1367, "illegal value"},
      {1406, "data too long"},
      {1690, "value out of range"},
      {4025, "CHECK constraint"},
  };
  // Runs the two mappings in a row, from error number to failure kind and from kind to result,
  // since the replay depends on both agreeing.
  for (const auto& c : refused) {
    EXPECT_EQ(store::classify_insert(db::server_error_kind(c.error)), store::insert_result::refused)
        << c.error << " " << c.what;
  }
  // These come from the connection, the server's state, the account or the shape of the table, not
  // from the values of one row. Were they classed as refused, one outage would move every waiting
  // row aside. 1136 and 1054 belong here because a table of another shape fails for all rows alike
  // and can be put right.
  const struct {
    unsigned error;
    const char* what;
  } may_pass[] = {
      {2002, "cannot connect"},     {2003, "cannot connect to host"},
      {2006, "server gone away"},   {2013, "lost during query (time-out)"},
      {2026, "TLS failed"},         {1290, "server read-only"},
      {1205, "lock wait time-out"}, {1213, "deadlock"},
      {1146, "no such table"},      {1136, "column count (table of another shape)"},
      {1054, "unknown column"},     {1142, "command denied"},
      {1045, "access denied"},      {1040, "too many connections"},
      {1021, "disk full"},          {1053, "server shutdown"},
  };
  for (const auto& c : may_pass) {
    EXPECT_EQ(store::classify_insert(db::server_error_kind(c.error)), store::insert_result::failed)
        << c.error << " " << c.what;
  }
}

TEST(SpoolLine, KnownFormsAndTheirValues) {
  const store::spool_form* form = store::spool_form_of(example);
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->table, "weather");
  // A null pointer is the answer for a line of no known form; one extra character is enough for
  // that.
  EXPECT_EQ(store::spool_form_of(example + ";"), nullptr);
  EXPECT_EQ(store::spool_form_of(""), nullptr);

  // The vector is copied out of the temporary result, but its elements are views that own no text.
  // They stay valid because `example` lives as long as the program; a temporary statement would
  // leave them dangling.
  const std::vector<std::string_view> values = store::split_insert(example)->values;
  EXPECT_EQ(store::split_insert(example)->table, "weather");
  // split_insert has rules of its own: it needs a table name and a closed list of values, and it
  // takes neither capital letters nor a semicolon in the name, nor lower-case keywords.
  for (const char* other :
       {"INSERT INTO weather VALUES", "INSERT INTO VALUES ('a')",
        "INSERT INTO Weather VALUES ('a')", "INSERT INTO w;x VALUES ('a')",
        "insert into weather values ('a')", "INSERT INTO weather VALUES ('a'"}) {
    EXPECT_FALSE(store::split_insert(other)) << other;
  }
  // The 18 values in column order, with their quotes kept, so that a quoted 'NULL' could still be
  // told from a bare NULL.
  const std::vector<std::string_view> expected = {"'20240315143000'",
                                                  "'2024-03-15'",
                                                  "'14:30:00'",
                                                  "'21.4'",
                                                  "'5.2'",
                                                  "'1.3'",
                                                  "'45'",
                                                  "'80'",
                                                  "'3.5'",
                                                  "'225.0'",
                                                  "'SW'",
                                                  "'2.1'",
                                                  "'0.0'",
                                                  "'1.2'",
                                                  "'345.6'",
                                                  "'1013.2'",
                                                  "'Steady'",
                                                  "'Sunny'"};
  EXPECT_EQ(values, expected);
}

// The rows of quorvel catch-up wait in the same spool, as a form of their own.
TEST(SpoolLine, HistoryRowsAreAFormOfTheirOwn) {
  // Both times name the same moment: 14:35:00 at +01:00 is 13:35:00 in UTC. Temperatures have two
  // decimals here, which the weather form would not take in default units.
  const std::string history =
      "INSERT INTO weather_history VALUES ('2024-03-15 13:35:00','2024-03-15 14:35:00+01:00',"
      "'21.40','5.30','1013.2','45','67','51.800','1.4','112.5',NULL,'4.41')";
  const store::spool_form* form = store::spool_form_of(history);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->table, "weather_history");
  EXPECT_EQ(store::spool_form_of(example)->table, "weather");
  // Neither form takes the other's values under its table's name.
  EXPECT_EQ(store::spool_form_of("INSERT INTO weather VALUES ('2024-03-15 13:35:00','2024-03-15 "
                                 "14:35:00+01:00','21.40','5.30','1013.2','45','67','51.800','1.4',"
                                 "'112.5',NULL,'4.41')"),
            nullptr);
  const std::vector<std::string_view> values = store::split_insert(history)->values;
  // Stops the test before values[10] could be read past the end of a shorter vector. The bare NULL
  // counts as one of the 12 values.
  ASSERT_EQ(values.size(), 12u);
  EXPECT_EQ(values[0], "'2024-03-15 13:35:00'");
  EXPECT_EQ(values[1], "'2024-03-15 14:35:00+01:00'");
  EXPECT_EQ(values[10], "NULL");
}

// Blank lines are kept, so that an index into the result is the position of the line in the file.
// The newline at the end closes the last line and starts no further one: "a\nb\n" gives two lines,
// not three.
TEST(SpoolLine, SplitsTheFileIntoLines) {
  EXPECT_EQ(store::spool_lines(""), std::vector<std::string>{});
  EXPECT_EQ(store::spool_lines("a\nb\n"), (std::vector<std::string>{"a", "b"}));
  // Numbered as in the file; the last line was cut short.
  EXPECT_EQ(store::spool_lines("\n\na\n\nb"), (std::vector<std::string>{"", "", "a", "", "b"}));
}

// ---------------------------------------------------------------------------
// The replay decision
// ---------------------------------------------------------------------------

std::string statement_at_second(int second) {
  // Rows made with different seconds differ only in their times. They come from the real builder
  // because replay_spool sends nothing but lines of a known form.
  const std::tm t = civil_time(2024, 3, 15, 14, 30, second);
  current_readings r;
  r.wind_direction_index = 4;
  std::snprintf(r.tendency, sizeof r.tendency, "%s", "Rising");
  std::snprintf(r.forecast, sizeof r.forecast, "%s", "Rainy");
  return store::insert_statement(store::time_text(t), store::value_text(r, default_configuration));
}

// Stands in for the database in replay_spool: it notes each statement with the index it came with
// and gives the scripted answers in turn.
struct fake_server {
  std::vector<store::insert_result> answers;  // one per statement sent, in order
  std::vector<std::string> received = {};
  std::vector<std::size_t> indices = {};
  store::insert_result operator()(const std::string& statement, std::size_t index) {
    received.push_back(statement);
    indices.push_back(index);
    // The statement has already been added, so the first call reads answers[0]. at() throws when
    // more is sent than the test scripted, which makes a replay that runs on too far fail.
    return answers.at(received.size() - 1);
  }
};

using enum store::line_fate;

// The five lines bring together a stored row, a foreign line, a refused row, a blank line and
// another stored row. Only a, b and c use up an answer.
TEST(SpoolReplayDecision, StoredLeaveRefusedAndForeignGoAsideAndTheReplayGoesOn) {
  const std::string a = statement_at_second(1), b = statement_at_second(2),
                    c = statement_at_second(3);
  // Begins with a complete valid row, so a checker that looked only at the start of the line would
  // send the DELETE along with it.
  const std::string foreign = a + "; DELETE FROM weather";
  const std::vector<std::string> lines = {a, foreign, b, "", c};
  fake_server server{
      {store::insert_result::stored, store::insert_result::refused, store::insert_result::stored}};
  // std::ref passes the server itself. With a copy, the statements and indices might be recorded
  // in an object the test never sees.
  const store::replay_outcome out = store::replay_spool(lines, std::ref(server));

  EXPECT_EQ(server.received, (std::vector<std::string>{a, b, c}));
  // The index is the position in the file, not a count of the statements sent: the foreign line at
  // 1 and the blank one at 3 leave gaps.
  EXPECT_EQ(server.indices, (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_TRUE(out.complete);
  // The fate is spelled out in full because the local string `foreign` hides the enumerator of the
  // same name.
  EXPECT_EQ(out.fates, (std::vector<store::line_fate>{stored, store::line_fate::foreign, refused,
                                                      empty, stored}));
  // One call can collect several fates, and the lines come back in file order: index 1, then index
  // 2.
  EXPECT_EQ(store::lines_of_fate(lines, out, {store::line_fate::foreign, refused}),
            (std::vector<std::string>{foreign, b}));
  EXPECT_TRUE(store::lines_of_fate(lines, out, {kept}).empty());
}

// b fails at index 1, so c and d are never tried, though the server might have taken them. Sending
// them first would put them in the table ahead of b.
TEST(SpoolReplayDecision, FirstFailureStopsAndKeepsTheRestInOrder) {
  const std::string a = statement_at_second(1), b = statement_at_second(2),
                    c = statement_at_second(3), d = statement_at_second(4);
  const std::vector<std::string> lines = {a, b, "by hand", c, "", d, "again by hand"};
  // Only two answers are scripted; a third statement would make at() throw.
  fake_server server{{store::insert_result::stored, store::insert_result::failed}};
  const store::replay_outcome out = store::replay_spool(lines, std::ref(server));

  EXPECT_EQ(server.received, (std::vector<std::string>{a, b}));
  EXPECT_FALSE(out.complete);
  // Lines of no known form go aside in every part of the file.
  EXPECT_EQ(out.fates, (std::vector<store::line_fate>{stored, kept, store::line_fate::foreign, kept,
                                                      empty, kept, store::line_fate::foreign}));
  // The failed row is itself kept, at the head of the rest, so the next replay begins with it.
  EXPECT_EQ(store::lines_of_fate(lines, out, {kept}), (std::vector<std::string>{b, c, d}));

  // The failure may hit the very first row: then all four rows stay, while the lines written by
  // hand still go aside.
  fake_server first_fails{{store::insert_result::failed}};
  const store::replay_outcome stopped = store::replay_spool(lines, std::ref(first_fails));
  EXPECT_EQ(first_fails.received, std::vector<std::string>{a});
  EXPECT_EQ(store::lines_of_fate(lines, stopped, {kept}), (std::vector<std::string>{a, b, c, d}));
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

class SpoolFile : public ::testing::Test {
 protected:
  std::string content() const { return read_file(spool_); }
  unsigned mode() const { return file_mode(spool_); }
  // Comparing the complete list of names shows both that a file exists and that nothing else was
  // left beside it.
  std::vector<std::string> directory() const { return file_names(dir_.path()); }

  static std::vector<std::string> one_line(const std::string& line) { return {line}; }
  // The errno of a failure, 0 for none; and its text.
  static int error_of(const maybe_failure& f) { return f ? f->error : 0; }
  // The placeholder makes a missing failure show up as an ordinary text mismatch instead of
  // dereferencing an empty optional.
  static std::string text_of(const maybe_failure& f) { return f ? f->text : "(no failure)"; }

  // Must stay above spool_: members are initialised in the order of declaration, and the path of
  // the spool is built from this directory.
  temp_dir dir_{"quorvel-spool"};
  std::string spool_ = (dir_ / "spool").string();
};

TEST_F(SpoolFile, AppendCreatesAPrivateFileAndAddsWholeLines) {
  // Filled beforehand to show that read_spool replaces the contents of the vector and does not add
  // to them, even when there is no file to read.
  std::vector<std::string> lines = {"left"};
  EXPECT_EQ(store::read_spool(spool_, &lines), std::nullopt);  // missing: no lines
  EXPECT_TRUE(lines.empty());

  ASSERT_EQ(store::append_to_spool(spool_, one_line("one")), std::nullopt);
  EXPECT_EQ(mode(), 0600u);
  ASSERT_EQ(store::append_to_spool(spool_, std::vector<std::string>{"two", "three"}), std::nullopt);
  EXPECT_EQ(content(), "one\ntwo\nthree\n");

  // A line cut short by a crash stays a line of its own.
  std::ofstream(spool_, std::ios::app) << "fou";
  // The file ends in "fou" without a newline. The append has to write one first; otherwise the new
  // row would join the fragment as "foufive" and be lost as a foreign line.
  ASSERT_EQ(store::append_to_spool(spool_, one_line("five")), std::nullopt);
  EXPECT_EQ(content(), "one\ntwo\nthree\nfou\nfive\n");
  ASSERT_EQ(store::read_spool(spool_, &lines), std::nullopt);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "fou", "five"}));
}

TEST_F(SpoolFile, RewriteReplacesTheWholeFileAndLeavesNoTemporary) {
  ASSERT_EQ(store::append_to_spool(spool_, one_line("old")), std::nullopt);
  // The mode of the old spool must not carry over: after the rewrite the file is private again.
  ASSERT_EQ(chmod(spool_.c_str(), 0644), 0);
  // Whatever a crash left under the temporary's name goes first.
  std::ofstream(store::spool_temporary_path(spool_)) << "leftover of a crash";
  // Writing into the leftover file instead of a new one would keep its mode 0666, and the rename
  // would then give that mode to the spool.
  ASSERT_EQ(chmod(store::spool_temporary_path(spool_).c_str(), 0666), 0);
  const std::vector<std::string> lines = {"a", "b"};
  ASSERT_EQ(store::rewrite_spool(spool_, lines), std::nullopt);
  EXPECT_EQ(content(), "a\nb\n");
  EXPECT_EQ(mode(), 0600u);
  // Shows too that neither the append nor the rewrite leaves a lock file behind.
  EXPECT_EQ(directory(), std::vector<std::string>{"spool"});

  // The link points to a name that does not exist, so creating the temporary through it would make
  // the file `elsewhere`.
  std::filesystem::create_symlink(dir_ / "elsewhere", store::spool_temporary_path(spool_));
  // With no lines to keep, the spool becomes an empty file and is not removed.
  ASSERT_EQ(store::rewrite_spool(spool_, {}), std::nullopt);
  EXPECT_EQ(content(), "");
  EXPECT_EQ(directory(), std::vector<std::string>{"spool"});  // nothing made at the link's target
}

// The order of the steps is what makes a crash harmless: the new file is on
// disk before its name replaces the old one, and the rename is on disk
// before the run goes on.
TEST_F(SpoolFile, EveryWriteIsSyncedBeforeTheFileIsTakenForDone) {
  std::vector<std::string> steps;
  // The seam is called for each step with the path concerned. Its result is an errno: 0 lets the
  // step go ahead, another value makes it fail, as AFailedStepLeavesTheFileAsItWas uses it.
  const store::spool_seam record = [&](store::spool_step step, const std::string& path) {
    // Indexed by the numeric value of spool_step, so the names have to stay in the order of that
    // enumeration.
    static const char* const names[] = {"open",     "write",  "sync",
                                        "truncate", "rename", "sync directory"};
    steps.push_back(std::string(names[static_cast<int>(step)]) + " " +
                    std::filesystem::path(path).filename().string());
    return 0;
  };
  const std::string dir_name = dir_.path().filename().string();

  // This append creates the file. Syncing a file does not by itself make its name in the directory
  // durable, hence the sync of the directory after it.
  ASSERT_EQ(store::append_to_spool(spool_, one_line("row"), record), std::nullopt);
  EXPECT_EQ(steps, (std::vector<std::string>{"open spool", "write spool", "sync spool",
                                             "sync directory " + dir_name}));
  steps.clear();
  ASSERT_EQ(store::rewrite_spool(spool_, one_line("new"), record), std::nullopt);
  // Until the rename, only the temporary is touched, so a crash before it leaves the old spool
  // complete. The rename is reported under the name it gives the file, not the one it takes away.
  EXPECT_EQ(steps, (std::vector<std::string>{"open spool.tmp", "write spool.tmp", "sync spool.tmp",
                                             "rename spool", "sync directory " + dir_name}));
  EXPECT_EQ(content(), "new\n");
}

TEST_F(SpoolFile, AFailedStepLeavesTheFileAsItWas) {
  ASSERT_EQ(store::append_to_spool(spool_, one_line("kept")), std::nullopt);
  struct {
    store::spool_step failing;
    bool rewrite;
  } const cases[] = {
      {store::spool_step::open, false},  {store::spool_step::write, false},
      {store::spool_step::sync, false},  {store::spool_step::open, true},
      {store::spool_step::write, true},  {store::spool_step::sync, true},
      {store::spool_step::rename, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rewrite ? "rewrite" : "append") + ", failing step " +
                 std::to_string(static_cast<int>(c.failing)));
    // Set when the code under test reaches its truncate step, which is how the test sees an append
    // being undone.
    bool truncated = false;
    const store::spool_seam fail = [&](store::spool_step step, const std::string&) {
      if (step == store::spool_step::truncate) truncated = true;
      return step == c.failing ? EIO : 0;
    };
    // Longer than the line in the file and more than one line, so that a partial write or a cut at
    // the wrong length would show in the content.
    const std::vector<std::string> lines = {"a longer line than the one kept", "b"};
    EXPECT_EQ(error_of(c.rewrite ? store::rewrite_spool(spool_, lines, fail)
                                 : store::append_to_spool(spool_, lines, fail)),
              EIO);
    // The content has to be unchanged after each of the seven cases, which also lets the next case
    // start from the same file.
    EXPECT_EQ(content(), "kept\n");
    EXPECT_EQ(directory(), std::vector<std::string>{"spool"});
    // An append that may have written cuts the file back.
    EXPECT_EQ(truncated, !c.rewrite && (c.failing == store::spool_step::write ||
                                        c.failing == store::spool_step::sync));
  }
}

// Each failure names the file that failed: the spool, its lock, its
// temporary file.
TEST_F(SpoolFile, FailuresNameTheFileAndChangeNothing) {
  std::ofstream(dir_ / "file") << "x";
  // A path below a regular file fails with ENOTDIR for any user, root included, whom permission
  // bits would not stop.
  const std::string under_file = (dir_ / "file" / "spool").string();
  std::vector<std::string> lines;
  EXPECT_EQ(text_of(store::append_to_spool(under_file, one_line("row"))),
            under_file + ": Not a directory");
  EXPECT_EQ(text_of(store::rewrite_spool(under_file, one_line("row"))),
            under_file + ".tmp: Not a directory");
  EXPECT_EQ(text_of(store::read_spool(under_file, &lines)), under_file + ": Not a directory");
  store::spool_lock lock;
  EXPECT_EQ(text_of(lock.acquire(under_file, std::chrono::seconds(1))),
            under_file + ".lock: Not a directory");

  std::filesystem::create_directory(spool_);  // the spool's name taken by a directory
  EXPECT_EQ(text_of(store::append_to_spool(spool_, one_line("row"))), spool_ + ": Is a directory");
  EXPECT_EQ(text_of(store::read_spool(spool_, &lines)), spool_ + ": Is a directory");
  // Here the rewrite names the spool and not its temporary, since a file cannot be renamed over a
  // directory. The listing below shows that the temporary is gone as well.
  EXPECT_EQ(text_of(store::rewrite_spool(spool_, one_line("row"))), spool_ + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(spool_));
  EXPECT_EQ(directory(), (std::vector<std::string>{"file", "spool"}));
  std::filesystem::remove(spool_);

  // A directory where the temporary file goes: the failure is the
  // temporary's, and the spool stays as it was.
  ASSERT_EQ(store::append_to_spool(spool_, one_line("kept")), std::nullopt);
  std::filesystem::create_directory(store::spool_temporary_path(spool_));
  // The obstacle from a crash is cleared only when it can be unlinked as a file; a directory of
  // that name is reported and left.
  EXPECT_EQ(text_of(store::rewrite_spool(spool_, one_line("row"))),
            store::spool_temporary_path(spool_) + ": Is a directory");
  EXPECT_EQ(content(), "kept\n");
}

// A link is never followed, whichever of the files it stands for, and a
// FIFO does not block: both are refused at once.
TEST_F(SpoolFile, LinksAndOtherFilesAreRefusedAndTheirTargetsUntouched) {
  // All the links below lead to this file, so a single check at the end covers every operation
  // that might have followed one.
  const std::filesystem::path target = dir_ / "target";
  write_file(target, "someone else's file\n");
  std::vector<std::string> lines;
  const std::string not_followed = ": a symbolic link, not followed";
  std::filesystem::create_symlink(target, spool_);
  EXPECT_EQ(text_of(store::read_spool(spool_, &lines)), spool_ + not_followed);
  EXPECT_EQ(text_of(store::append_to_spool(spool_, one_line("row"))), spool_ + not_followed);
  const std::string side = store::spool_side_path(spool_);
  std::filesystem::create_symlink(target, side);
  // The side path is written with the same append, so it must refuse a link just as the spool
  // does.
  EXPECT_EQ(text_of(store::append_to_spool(side, one_line("row"))), side + not_followed);
  std::filesystem::create_symlink(target, store::spool_lock_path(spool_));
  store::spool_lock lock;
  EXPECT_EQ(text_of(lock.acquire(spool_, std::chrono::seconds(1))),
            store::spool_lock_path(spool_) + not_followed);

  const std::string fifo = (dir_ / "fifo").string();
  // A plain open of a FIFO waits until its other end is opened. Nobody does that here, so an
  // operation that blocked would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(text_of(store::read_spool(fifo, &lines)), fifo + ": not a regular file (a FIFO)");
  EXPECT_EQ(text_of(store::append_to_spool(fifo, one_line("row"))),
            fifo + ": not a regular file (a FIFO)");

  EXPECT_EQ(read_file(target), "someone else's file\n");
}

TEST_F(SpoolFile, LockExcludesEveryOtherHolderUntilReleased) {
  // The lambda sets how long the lock is held: `held` is destroyed on return, while the descriptor
  // opened meanwhile is handed out to test the lock after its release.
  const int other = [&] {
    store::spool_lock held;
    EXPECT_EQ(held.acquire(spool_, std::chrono::seconds(1)), std::nullopt);
    EXPECT_EQ(store::spool_lock_path(spool_), spool_ + ".lock");
    EXPECT_EQ(file_mode(store::spool_lock_path(spool_)), 0600u);
    // Any other open of the file (another logger's) must wait, up to its limit.
    store::spool_lock second;
    const auto start = std::chrono::steady_clock::now();
    // An flock belongs to the open file, not to the process, so a second lock object conflicts
    // even within this test.
    EXPECT_EQ(error_of(second.acquire(spool_, std::chrono::milliseconds(300))), ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    const int fd = open(store::spool_lock_path(spool_).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // LOCK_NB makes the call return at once with EWOULDBLOCK instead of waiting for `held`, which
    // this same thread would never release.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    return fd;
  }();
  // The same descriptor that was refused inside the lambda now gets the lock, so the destructor of
  // `held` has released it.
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  EXPECT_FALSE(std::filesystem::exists(spool_));  // the lock alone creates no spool
}

// A small tmpfs of the test's own, filled up. Needs the right to mount
// (root); skipped elsewhere.
TEST_F(SpoolFile, FullFileSystemLeavesNoTornLine) {
  const std::filesystem::path small = dir_ / "small";
  const small_file_system fs(small, "64k");
  if (!fs.mounted()) GTEST_SKIP() << fs.problem();

  const std::string spool = (small / "spool").string();
  // Written while there is still room, so that the later append fails in writing to an existing
  // spool and not in creating one.
  ASSERT_EQ(store::append_to_spool(spool, one_line("kept")), std::nullopt);
  fs.fill();
  // Longer than a page: whatever room the spool's last page has, the line
  // cannot fit in it whole.
  const std::vector<std::string> line = {std::string(6000, 'r')};
  // A write to a full file system may store part of the line before it fails. The append has to
  // cut that part off again, or the spool would end in a torn row.
  EXPECT_EQ(text_of(store::append_to_spool(spool, line)), spool + ": No space left on device");
  // The rewrite runs out of room in its temporary, so the failure carries that name and the spool
  // is not replaced. The last check of the test makes sure that the unfinished temporary is
  // removed.
  EXPECT_EQ(text_of(store::rewrite_spool(spool, line)),
            store::spool_temporary_path(spool) + ": No space left on device");
  std::vector<std::string> lines;
  ASSERT_EQ(store::read_spool(spool, &lines), std::nullopt);
  EXPECT_EQ(lines, one_line("kept"));
  EXPECT_FALSE(std::filesystem::exists(store::spool_temporary_path(spool)));
}

}  // namespace
}  // namespace quorvel
