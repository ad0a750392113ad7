// The spool without a database: which lines may ever be sent, the replay
// decision, and the file operations on real files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "config/config.h"
#include "logger/row.h"
#include "logger/spool.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

const std::string example =
    "INSERT INTO weather VALUES ('20240315143000','2024-03-15','14:30:00', "
    "'21.4','5.2','1.3','45','80','3.5','225.0','SW','2.1','0.0','1.2','345.6',"
    "'1013.2','Steady','Sunny')";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("not in the example: " + from);
  return text.replace(at, from.size(), to);
}

TEST(SpoolLine, AcceptsWhatTheRowBuilderWrites) {
  EXPECT_TRUE(is_logger_statement(example));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  current_readings r;
  r.temperature_indoor = -29.99;
  r.temperature_outdoor = -0.04;  // '-0.0'
  r.dewpoint = 1234567.89;
  r.humidity_indoor = 0;
  r.humidity_outdoor = 100;
  r.wind_speed = nan;
  r.wind_direction = nan;
  r.wind_direction_index = 3;
  r.windchill = std::numeric_limits<double>::infinity();
  r.rain_1h = 0.05;
  r.rain_24h = 9999.99;
  r.rain_total = 1e300;
  r.rel_pressure = 29.92;
  std::strcpy(r.tendency, "Unknown");
  std::strcpy(r.forecast, "");
  std::tm t{};
  t.tm_year = 2023 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  const std::string with_nulls =
      insert_statement(time_text(t), value_text(r, default_configuration));
  EXPECT_TRUE(is_logger_statement(with_nulls)) << with_nulls;

  r.wind_direction = 0.0;
  r.wind_direction_index = 99;  // outside the compass: NULL after a number
  t.tm_year = 2024 - 1900;
  t.tm_mon = 1;
  t.tm_mday = 29;  // a leap day
  t.tm_sec = 60;   // and a leap second
  const std::string outside = insert_statement(time_text(t), value_text(r, default_configuration));
  EXPECT_NE(outside.find("'0.0',NULL,"), std::string::npos) << outside;
  EXPECT_TRUE(is_logger_statement(outside)) << outside;
}

TEST(SpoolLine, RejectsEveryOtherText) {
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
      replaced(example, "'45'", "NULL"),  // the builder never writes NULL here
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
    EXPECT_FALSE(is_logger_statement(line)) << line;
  }
}

TEST(SpoolLine, DuplicateIsTheOnlyFailureThatCountsAsStored) {
  EXPECT_EQ(classify_insert(0), insert_result::stored);
  EXPECT_EQ(classify_insert(1062), insert_result::duplicate);
  for (const unsigned error : {1136u, 1146u, 1264u, 2006u, 2013u, 1061u, 1063u}) {
    EXPECT_EQ(classify_insert(error), insert_result::failed) << error;
  }
}

TEST(SpoolLine, SplitsTheFileIntoLines) {
  EXPECT_EQ(spool_lines(""), std::vector<std::string>{});
  EXPECT_EQ(spool_lines("a\nb\n"), (std::vector<std::string>{"a", "b"}));
  // Numbered as in the file; the last line was cut short.
  EXPECT_EQ(spool_lines("\n\na\n\nb"), (std::vector<std::string>{"", "", "a", "", "b"}));
}

// ---------------------------------------------------------------------------
// The replay decision
// ---------------------------------------------------------------------------

std::string statement_at_second(int second) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 15;
  t.tm_hour = 14;
  t.tm_min = 30;
  t.tm_sec = second;
  current_readings r;
  r.wind_direction_index = 4;
  std::strcpy(r.tendency, "Rising");
  std::strcpy(r.forecast, "Rainy");
  return insert_statement(time_text(t), value_text(r, default_configuration));
}

struct fake_server {
  std::vector<insert_result> answers;  // one per statement sent, in order
  std::vector<std::string> received = {};
  insert_result operator()(const std::string& statement) {
    received.push_back(statement);
    return answers.at(received.size() - 1);
  }
};

TEST(SpoolReplayDecision, StoredAndDuplicateLeaveForeignStaysAndIsNeverSent) {
  const std::string a = statement_at_second(1), b = statement_at_second(2),
                    c = statement_at_second(3);
  const std::string foreign = a + "; DELETE FROM weather";
  const std::vector<std::string> lines = {a, foreign, b, c};
  fake_server server{{insert_result::stored, insert_result::duplicate, insert_result::stored}};
  const replay_outcome out = replay_spool(lines, std::ref(server));

  EXPECT_EQ(server.received, (std::vector<std::string>{a, b, c}));
  EXPECT_TRUE(out.complete);
  EXPECT_EQ(out.kept, std::vector<std::string>{foreign});
  EXPECT_EQ(out.foreign_lines, std::vector<std::size_t>{2});
}

TEST(SpoolReplayDecision, FirstFailureStopsAndKeepsTheRestInOrder) {
  const std::string a = statement_at_second(1), b = statement_at_second(2),
                    c = statement_at_second(3), d = statement_at_second(4);
  const std::vector<std::string> lines = {a, b, "by hand", c, "", d, "again by hand"};
  fake_server server{{insert_result::stored, insert_result::failed}};
  const replay_outcome out = replay_spool(lines, std::ref(server));

  EXPECT_EQ(server.received, (std::vector<std::string>{a, b}));
  EXPECT_FALSE(out.complete);
  EXPECT_EQ(out.kept, (std::vector<std::string>{b, "by hand", c, d, "again by hand"}));
  // Numbered as in the file, also after the failure.
  EXPECT_EQ(out.foreign_lines, (std::vector<std::size_t>{3, 7}));

  fake_server first_fails{{insert_result::failed}};
  const replay_outcome stopped = replay_spool(lines, std::ref(first_fails));
  EXPECT_EQ(first_fails.received, std::vector<std::string>{a});
  EXPECT_EQ(stopped.kept, (std::vector<std::string>{a, b, "by hand", c, d, "again by hand"}));
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

class SpoolFile : public ::testing::Test {
 protected:
  std::string content() const { return read_file(spool_); }
  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  unsigned mode() const { return mode_of(spool_); }
  std::vector<std::string> directory() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  temp_dir dir_{"quorvel-spool"};
  std::string spool_ = (dir_ / "spool").string();
};

TEST_F(SpoolFile, AppendCreatesAPrivateFileAndAddsWholeLines) {
  std::vector<std::string> lines = {"left"};
  EXPECT_EQ(read_spool(spool_, &lines), 0);  // missing: no lines
  EXPECT_TRUE(lines.empty());

  ASSERT_EQ(append_to_spool(spool_, "one"), 0);
  EXPECT_EQ(mode(), 0600u);
  ASSERT_EQ(append_to_spool(spool_, "two"), 0);
  EXPECT_EQ(content(), "one\ntwo\n");

  // A line cut short by a crash stays a line of its own.
  std::ofstream(spool_, std::ios::app) << "thr";
  ASSERT_EQ(append_to_spool(spool_, "four"), 0);
  EXPECT_EQ(content(), "one\ntwo\nthr\nfour\n");
  ASSERT_EQ(read_spool(spool_, &lines), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "thr", "four"}));
}

TEST_F(SpoolFile, RewriteReplacesTheWholeFileAndLeavesNoTemporary) {
  ASSERT_EQ(append_to_spool(spool_, "old"), 0);
  ASSERT_EQ(chmod(spool_.c_str(), 0644), 0);
  std::ofstream(spool_ + ".tmp") << "leftover of a crash";
  ASSERT_EQ(chmod((spool_ + ".tmp").c_str(), 0666), 0);
  const std::vector<std::string> lines = {"a", "b"};
  ASSERT_EQ(rewrite_spool(spool_, lines), 0);
  EXPECT_EQ(content(), "a\nb\n");
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(directory(), std::vector<std::string>{"spool"});

  ASSERT_EQ(rewrite_spool(spool_, {}), 0);
  EXPECT_EQ(content(), "");
}

TEST_F(SpoolFile, FailuresReturnTheErrorAndChangeNothing) {
  std::ofstream(dir_ / "file") << "x";
  const std::string under_file = (dir_ / "file" / "spool").string();
  std::vector<std::string> lines;
  EXPECT_EQ(append_to_spool(under_file, "row"), ENOTDIR);
  EXPECT_EQ(rewrite_spool(under_file, std::vector<std::string>{"row"}), ENOTDIR);
  EXPECT_EQ(read_spool(under_file, &lines), ENOTDIR);
  spool_lock lock;
  EXPECT_EQ(lock.acquire(under_file), ENOTDIR);

  std::filesystem::create_directory(spool_);  // the spool's name taken by a directory
  EXPECT_EQ(append_to_spool(spool_, "row"), EISDIR);
  EXPECT_EQ(read_spool(spool_, &lines), EISDIR);
  EXPECT_NE(rewrite_spool(spool_, std::vector<std::string>{"row"}), 0);
  EXPECT_TRUE(std::filesystem::is_directory(spool_));
  EXPECT_EQ(directory(), (std::vector<std::string>{"file", "spool"}));
}

TEST_F(SpoolFile, LockExcludesEveryOtherHolderUntilReleased) {
  const int other = [&] {
    spool_lock held;
    EXPECT_EQ(held.acquire(spool_), 0);
    EXPECT_EQ(spool_lock_path(spool_), spool_ + ".lock");
    EXPECT_EQ(mode_of(spool_lock_path(spool_)), 0600u);
    // Any other open of the file (another logger's) must wait.
    const int fd = open(spool_lock_path(spool_).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    return fd;
  }();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  EXPECT_FALSE(std::filesystem::exists(spool_));  // the lock alone creates no spool
}

}  // namespace
}  // namespace quorvel
