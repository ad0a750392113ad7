// The quorvel-sim program, read by the station library: its encoders and the
// library's decoders are written independently, so plausible values here
// mean the two agree on the console's memory.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "station/history.h"
#include "station/station.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

class SimProgram : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_BINARY_DIR "/quorvel-sim");
    sim_.emplace(args, child_setup{.out = {dir_ / "stdout"}, .err = {dir_ / "stderr"}});
  }

  int wait_exit() { return wait_for_exit(*sim_); }

  std::string output(const char* name) { return read_file(dir_ / name); }

  temp_dir dir_{"quorvel-sim"};
  std::optional<child_process> sim_;
};

TEST_F(SimProgram, ServesPlausibleWeatherUntilStoppedAndRemovesItsLink) {
  const std::filesystem::path link = dir_ / "station";
  start({"--link", link.string(), "--seed", "42"});
  // The path is printed once the link is in place.
  for (int i = 0; i < 100 && output("stdout").find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::is_symlink(link)) << output("stderr");
  const std::string printed = output("stdout");
  EXPECT_EQ(printed, std::filesystem::read_symlink(link).string() + "\n");

  const station_handle ws = open_weatherstation(link.c_str());
  const double indoor = temperature_indoor(ws, 0);
  const double outdoor = temperature_outdoor(ws, 0);
  const double dew = dewpoint(ws, 0);
  const double chill = windchill(ws, 0);
  const int humidity_in = humidity_indoor(ws);
  const int humidity_out = humidity_outdoor(ws);
  int index = -1;
  double directions[6];
  const double wind = wind_all(ws, 1.0, &index, directions);
  const double rain_hour = rain_1h(ws, 1.0);
  const double rain_day = rain_24h(ws, 1.0);
  const double rain_all = rain_total(ws, 1.0);
  const double relative = rel_pressure(ws, 1.0);
  const double absolute = abs_pressure(ws, 1.0);
  const double correction = pressure_correction(ws, 1.0);
  char tendency[16], forecast[16];
  tendency_forecast(ws, tendency, forecast);
  close_weatherstation(ws);

  EXPECT_GT(indoor, 15.0);
  EXPECT_LT(indoor, 28.0);
  EXPECT_GT(outdoor, -25.0);
  EXPECT_LT(outdoor, 40.0);
  EXPECT_LE(dew, outdoor + 0.01);
  EXPECT_NEAR(chill, outdoor, 12.0);
  EXPECT_GT(humidity_in, 10);
  EXPECT_LE(humidity_in, 99);
  EXPECT_GT(humidity_out, 10);
  EXPECT_LE(humidity_out, 99);
  ASSERT_FALSE(std::isnan(wind)) << "the simulator sent an invalid wind sample";
  EXPECT_GE(wind, 0.0);
  EXPECT_LT(wind, 40.0);
  EXPECT_GE(index, 0);
  EXPECT_LE(index, 15);
  EXPECT_EQ(directions[0], index * 22.5);
  EXPECT_LE(rain_hour, rain_day);
  EXPECT_GE(rain_all, rain_day);
  EXPECT_GT(relative, 950.0);
  EXPECT_LT(relative, 1060.0);
  EXPECT_NEAR(relative - absolute, correction, 0.11);
  EXPECT_TRUE(std::string(tendency) == "Steady" || std::string(tendency) == "Rising" ||
              std::string(tendency) == "Falling")
      << tendency;
  EXPECT_TRUE(std::string(forecast) == "Rainy" || std::string(forecast) == "Cloudy" ||
              std::string(forecast) == "Sunny")
      << forecast;

  sim_->send(SIGTERM);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// A faster console makes its records more often, never with a clock that
// runs ahead: the bookkeeping dates every record, and catch-up takes it, at
// any speed and however long it runs.
TEST_F(SimProgram, AtAnySpeedTheClockIsTheHostsAndTheHistoryDatesByIt) {
  for (const char* speed : {"1", "2.5", "60"}) {
    SCOPED_TRACE(speed);
    const std::filesystem::path link = dir_ / "station";
    start({"--link", link.string(), "--seed", "7", "--speed", speed});
    for (int i = 0; i < 100 && output("stdout").find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::is_symlink(link)) << output("stderr");
    const station_handle ws = open_weatherstation(link.c_str());
    const history::info first = read_history_info(ws);
    // Three seconds: three minutes of a clock that ran 60 times as fast.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const history::info info = read_history_info(ws);
    const station_timestamp clock = read_station_clock(ws);
    close_weatherstation(ws);
    const std::time_t now = std::time(nullptr);

    const int expected_interval = std::string(speed) == "1"     ? 5
                                  : std::string(speed) == "2.5" ? 2
                                                                : 1;
    EXPECT_EQ(info.count1, expected_interval);
    const std::optional<std::time_t> console = history::local_moment(clock, now);
    ASSERT_TRUE(console);
    EXPECT_LE(std::llabs(static_cast<long long>(*console - now)), 120) << "the console's clock";
    const history::ring_dating dating = history::date_ring(info, clock, now);
    EXPECT_EQ(dating.problem, "");
    EXPECT_EQ(first.count1, info.count1);

    sim_->send(SIGTERM);
    EXPECT_EQ(wait_exit(), 0);
  }
}

TEST_F(SimProgram, HelpAndBadArguments) {
  start({"--help"});
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(output("stdout").find("Usage: quorvel-sim"), std::string::npos);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--seed"}, {"--seed", "x1"}, {"--speed", "61"}, {"--speed", "0.5"}}) {
    start(args);
    EXPECT_EQ(wait_exit(), 2) << args[0];
    EXPECT_NE(output("stderr").find("Usage: quorvel-sim"), std::string::npos);
  }

  // A path that is not a link of its own is left alone.
  const std::filesystem::path taken = dir_ / "taken";
  std::ofstream(taken) << "keep";
  start({"--link", taken.string()});
  EXPECT_EQ(wait_exit(), 1);
  EXPECT_NE(output("stderr").find("is not a symbolic link"), std::string::npos);
  EXPECT_EQ(output("taken"), "keep");
}

// Without a pseudo-terminal to be had (here /dev/ptmx is /dev/null in a mount
// namespace of its own) the simulator names the cause and exits 1.
TEST_F(SimProgram, NoPseudoTerminalIsNamedWithStatusOne) {
  if (geteuid() != 0 || !std::filesystem::exists("/usr/bin/unshare")) {
    GTEST_SKIP() << "needs root and unshare, to hide /dev/ptmx";
  }
  // In a chroot unshare cannot make the mounts private, and must not try
  // without: the bind mount would hide /dev/ptmx from the whole machine.
  const program_output probe =
      run_program({"/usr/bin/unshare", "--mount", "--", "/bin/true"}, dir_.path());
  if (probe.status != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err;
  const std::string sim = QUORVEL_BINARY_DIR "/quorvel-sim";
  const program_output run =
      run_program({"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                   "mount --bind /dev/null /dev/ptmx || exit 77; exec \"$0\"", sim},
                  dir_.path());
  if (run.status == 77) GTEST_SKIP() << "no mount namespace here: " << run.err;
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("quorvel-sim: openpty: "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quorvel
