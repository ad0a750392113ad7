// What the suites of the test binary share, in one header: the byte alias,
// the recorder of the library's sleeps, a temporary directory, a time zone
// and UTC times, whole files, and programs run to their end with clean
// descriptors and a time limit (support/process.h).
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "station/sleep.h"
#include "support/process.h"

namespace quorvel {

using bytes = std::vector<unsigned char>;

// Stands in for the library's sleeps while it lives: each is recorded, in
// microseconds, and none is waited out. The sleeper before it comes back at
// the end. One at a time: a second recorder shares the first one's record.
class sleep_recorder {
 public:
  sleep_recorder() : previous_(set_sleeper(record)) { log().clear(); }
  ~sleep_recorder() { set_sleeper(previous_); }
  sleep_recorder(const sleep_recorder&) = delete;
  sleep_recorder& operator=(const sleep_recorder&) = delete;

  // Every sleep asked for, oldest first.
  const std::vector<long long>& slept() const { return log(); }
  // The same without the zero-length ones (the handshake's first back-off).
  std::vector<long long> nonzero() const {
    std::vector<long long> s;
    std::copy_if(log().begin(), log().end(), std::back_inserter(s),
                 [](long long us) { return us != 0; });
    return s;
  }
  // How many sleeps were `microseconds` long.
  long long count(long long microseconds) const {
    return std::count(log().begin(), log().end(), microseconds);
  }
  void clear() { log().clear(); }

 private:
  // A sleeper is a plain function, so the record cannot live in the object.
  static std::vector<long long>& log() {
    static std::vector<long long> sleeps;
    return sleeps;
  }
  static void record(long long microseconds) { log().push_back(microseconds); }

  sleeper previous_;
};

// A fresh directory under the test temporary directory, named `prefix` and
// a unique ending, removed with everything in it when the object goes.
// Throws std::system_error when it cannot be made.
class temp_dir {
 public:
  explicit temp_dir(const std::string& prefix = "quorvel") {
    std::string pattern =
        (std::filesystem::path(testing::TempDir()) / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The process's time zone set to `zone` (a TZ value such as "Europe/Berlin")
// while the object lives, and the one before it back afterwards.
class scoped_time_zone {
 public:
  explicit scoped_time_zone(const char* zone) {
    if (const char* old = getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~scoped_time_zone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  scoped_time_zone(const scoped_time_zone&) = delete;
  scoped_time_zone& operator=(const scoped_time_zone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A date and time of the calendar as its fields (month 1 to 12).
// A tmpfs of `size` ("64k") of the test's own at `dir` (created), for as
// long as the object lives: to fill up, or to make read-only. Mounting needs
// the right to (root): check mounted() and skip without it.
class small_file_system {
 public:
  small_file_system(const std::filesystem::path& dir, const std::string& size) : dir_(dir) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + size + ",mode=0700";
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      problem_ = "cannot mount a tmpfs at " + dir.string() + " (" + std::strerror(errno) +
                 "): the test needs root";
    }
  }
  ~small_file_system() {
    if (problem_.empty()) umount2(dir_.c_str(), MNT_DETACH);
  }
  small_file_system(const small_file_system&) = delete;
  small_file_system& operator=(const small_file_system&) = delete;

  bool mounted() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  // Fills what room is left with a file of its own, and empties it again.
  void fill() const {
    std::ofstream filler(dir_ / ".filler", std::ios::binary);
    const std::string block(1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  void empty() const { std::filesystem::remove(dir_ / ".filler"); }

  // Remounts it read-only or writable; false when that fails.
  bool set_read_only(bool read_only) const {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    return mount("tmpfs", dir_.c_str(), "tmpfs", flags, nullptr) == 0;
  }

 private:
  std::filesystem::path dir_;
  std::string problem_;
};

inline std::tm civil_time(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The moment of a UTC date and time.
inline std::time_t utc_time(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm t = civil_time(year, month, day, hour, minute, second);
  return timegm(&t);
}

// The whole file, byte for byte; empty when it cannot be read.
// A moment as UTC reads it, as a DATETIME column gives it back:
// "2024-03-15 13:30:00".
inline std::string utc_date_time(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or replaces the file with exactly `text`.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in the directory `dir`, sorted.
inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The permission bits of the file at `path` (those of 07777); a file that
// cannot be looked at fails the test.
inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// `text` as a regular expression that matches exactly it: each character
// that has a meaning in one (. ^ $ | ( ) [ ] { } * + ? \) gets a backslash.
inline std::string regex_escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Sets a text field of a record such as station_config to `text`; a text
// that does not fit with its terminator fails the test and leaves the field.
template <std::size_t N>
void set_text(char (&field)[N], const std::string& text) {
  ASSERT_LT(text.size(), N) << text;
  text.copy(field, text.size());
  field[text.size()] = '\0';
}

// Long enough for any program of this tree under the sanitizers, short
// enough that a hanging one fails its own test before ctest's limit.
inline constexpr std::chrono::seconds child_time_limit{60};

// The child's exit status, -1 when it did not exit; waits at most `limit`,
// and a child still running then is killed and fails the test.
inline int wait_for_exit(child_process& child, std::chrono::milliseconds limit = child_time_limit) {
  const child_end end = child.wait(limit);
  if (end.timed_out) {
    ADD_FAILURE() << "child " << child.pid() << " still ran after " << limit.count()
                  << " ms and was killed";
  }
  return end.status;
}

struct program_output {
  int status = -1;  // exit status, -1 when it did not exit
  std::string out;
  std::string err;
};

// Runs the program at argv[0] to its end (see wait_for_exit) with `setup`,
// its standard output and error going to `dir`/stdout and `dir`/stderr
// (whatever the setup says of them), and returns them.
inline program_output run_program(const std::vector<std::string>& argv,
                                  const std::filesystem::path& dir, child_setup setup = {},
                                  std::chrono::milliseconds limit = child_time_limit) {
  setup.out = {dir / "stdout"};
  setup.err = {dir / "stderr"};
  child_process child(argv, setup);
  program_output result;
  result.status = wait_for_exit(child, limit);
  result.out = read_file(dir / "stdout");
  result.err = read_file(dir / "stderr");
  return result;
}

}  // namespace quorvel
