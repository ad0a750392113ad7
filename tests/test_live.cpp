// quorvel live: one read in a process of its own (the sets, the line lock,
// a lost console), the service's pace and its pauses after failures run in
// this process with the sleeps recorded and a clock that moves with them,
// and the program itself against the fake console and a real mosquitto
// broker: its end on SIGTERM, its will, and a minute with the logger's runs
// between its reads.
#include "live/live.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "emulator/emulator.h"
#include "live/read.h"
#include "logger/run.h"
#include "publish/mqtt.h"
#include "support/network.h"
#include "tests/support/broker.h"
#include "tests/support/station_memory.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using json = nlohmann::json;

constexpr long long s = 1'000'000;  // a second in the recorded microseconds

std::vector<std::string> payloads(const subscription& sub, const std::string& topic) {
  std::vector<std::string> out;
  for (const subscription::message& m : sub.on(topic)) out.push_back(m.payload);
  return out;
}

TEST(LiveRetry, PauseGrowsFrom5To60Seconds) {
  const std::pair<int, long long> cases[] = {{1, 5},  {2, 10}, {3, 20},   {4, 40},
                                             {5, 60}, {6, 60}, {1000, 60}};
  for (const auto& [failures, seconds] : cases) {
    EXPECT_EQ(live::retry_pause(failures).count(), seconds) << failures;
  }
}

// ---------------------------------------------------------------------------
// One read in a process of its own
// ---------------------------------------------------------------------------

class LiveRead : public testing::Test {
 protected:
  void SetUp() override {
    fill_station(emu);
    set_text(config.serial_device, emu.path());
  }

  station_config config = default_configuration;
  emulator::station emu;
};

TEST_F(LiveRead, EachSetInAProcessOfItsOwnThatFreesTheLine) {
  live::line_read wind = live::read_in_child(config, current_set::wind, {}, -1);
  ASSERT_EQ(wind.failure, "");
  ASSERT_EQ(emu.transactions().size(), 1u);
  EXPECT_EQ(emu.transactions()[0].address, 0x527);
  EXPECT_DOUBLE_EQ(wind.read.values.wind_speed, 4.4);
  EXPECT_EQ(wind.read.values.wind_direction, 225.0);
  EXPECT_EQ(wind.read.values.wind_direction_index, 10);

  emu.clear_transcript();
  const live::line_read others = live::read_in_child(config, current_set::others, {}, -1);
  ASSERT_EQ(others.failure, "");
  EXPECT_EQ(emu.transactions().size(), 11u);
  EXPECT_DOUBLE_EQ(others.read.values.temperature_outdoor, -3.5);
  EXPECT_STREQ(others.read.values.forecast, "Sunny");
  EXPECT_TRUE(std::isnan(others.read.values.wind_speed));
  EXPECT_EQ(others.read.link_retries, 0);

  // Its warnings and its retries cross with the values.
  emu.poke_bytes(0x527, {0x01, 0x2C, 0xA0});
  emulator::faults f;
  f.bad_checksum_reads = 2;
  emu.set_faults(f);
  wind = live::read_in_child(config, current_set::wind, {}, -1);
  ASSERT_EQ(wind.failure, "");
  EXPECT_EQ(wind.read.link_retries, 2);
  EXPECT_THAT(
      wind.read.warnings,
      testing::ElementsAre("wind not known for this read: the console marked its sample invalid"));

  // SPIKE compares with the service's own previous read.
  emu.set_faults({});
  fill_station(emu);
  station_config spiky = config;
  apply_configuration_text(&spiky, "SPIKE wind_speed 2\n");
  current_readings previous;
  previous.wind_speed = 10;
  wind = live::read_in_child(spiky, current_set::wind, {}, -1, &previous);
  ASSERT_EQ(wind.failure, "");
  EXPECT_DOUBLE_EQ(wind.read.values.wind_speed, 4.4);
  ASSERT_EQ(wind.read.warnings.size(), 1u);
  EXPECT_THAT(wind.read.warnings[0], HasSubstr("wind speed jumped to 4.4 m/s from 10 m/s"));

  // The child has gone, and the lock with it.
  const int fd = open(emu.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

TEST_F(LiveRead, LostConsoleLockedLineAndStopAreFailuresNotEnds) {
  temp_dir dir("quorvel-live-read");
  station_config missing = config;
  const std::string nothing = (dir / "nothing").string();
  set_text(missing.serial_device, nothing);
  const live::line_read gone = live::read_in_child(missing, current_set::wind, {}, -1);
  EXPECT_EQ(gone.failure, "Unable to open serial device " + nothing + "; " + nothing +
                              ": No such file or directory");
  EXPECT_FALSE(gone.stopped);

  emulator::faults silent;
  silent.silent = true;
  emu.set_faults(silent);
  const live::line_read mute = live::read_in_child(config, current_set::wind, {.read = 1s}, -1);
  EXPECT_EQ(mute.failure, "the console gave no reading within 1 s");
  emu.set_faults({});

  // Held by another program: here, this one.
  const int held = open(emu.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  const live::line_read locked =
      live::read_in_child(config, current_set::wind, {.line_wait = 1s}, -1);
  EXPECT_EQ(locked.failure, "the line stayed locked by another program for 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  const live::line_read stopped = live::read_in_child(config, current_set::wind, {}, stop[0]);
  EXPECT_TRUE(stopped.stopped);
  close(stop[0]);
  close(stop[1]);
  close(held);

  const live::line_read again = live::read_in_child(config, current_set::wind, {}, -1);
  EXPECT_EQ(again.failure, "");
}

// ---------------------------------------------------------------------------
// The service in this process: the sleeps recorded, a clock that moves with
// them
// ---------------------------------------------------------------------------

class LiveService : public testing::Test {
 protected:
  void SetUp() override { fill_station(emu); }

  station_config config_for(int port, const std::string& lines = "") {
    station_config c = default_configuration;
    apply_configuration_text(&c, "SERIAL_DEVICE " + emu.path() +
                                     "\nMQTT_HOST 127.0.0.1\nMQTT_PORT " + std::to_string(port) +
                                     "\nSQLITE_FILE " + (dir / "weather.sqlite").string() + "\n" +
                                     lines);
    return c;
  }

  std::chrono::microseconds elapsed() const {
    const std::vector<long long>& slept = sleeps.slept();
    return std::chrono::microseconds(std::accumulate(slept.begin(), slept.end(), 0LL));
  }

  // Runs while the recorded pauses add up to less than `until`.
  live::options for_a_while(std::chrono::microseconds until) {
    live::options o;
    o.clock = [this] { return origin + elapsed(); };
    o.keep_going = [this, until] { return elapsed() < until; };
    return o;
  }

  static json last_json(const subscription& sub, const std::string& topic) {
    const std::vector<subscription::message> got = sub.on(topic);
    return got.empty() ? json() : json::parse(got.back().payload);
  }

  temp_dir dir{"quorvel-live"};
  sleep_recorder sleeps;
  emulator::station emu;
  const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
};

TEST_F(LiveService, ReadsAtItsPaceAndSendsAsItGoes) {
  mosquitto_broker broker;
  subscription sub(broker.port());
  const station_config config = config_for(broker.port());
  // A row stored by the logger from the same console, for the health.
  const std::filesystem::path file = dir / "quorvel.conf";
  write_file(file, "SERIAL_DEVICE " + emu.path() + "\nSQLITE_FILE " +
                       (dir / "weather.sqlite").string() + "\n");
  ASSERT_EQ(logger::run(file.c_str()), 0);
  emu.clear_transcript();

  ASSERT_EQ(live::run(config, for_a_while(62s)), 0);

  // The other values at once, the wind half a second later, then the wind
  // every 5 s and the other values again after 60 s; half a second of the
  // line left free after each read.
  std::vector<long long> want = {s / 2};
  want.insert(want.end(), 11, 5 * s);
  want.insert(want.end(), {9 * s / 2, s / 2, 5 * s});
  EXPECT_EQ(sleeps.slept(), want);
  int wind_reads = 0, other_reads = 0;
  for (const emulator::transaction& tx : emu.transactions()) {
    wind_reads += tx.address == 0x527 ? 1 : 0;
    other_reads += tx.address == 0x346 ? 1 : 0;
  }
  EXPECT_EQ(wind_reads, 13);
  EXPECT_EQ(other_reads, 2);

  ASSERT_TRUE(sub.wait_for(publish::mqtt_availability_topic(config), "offline", 10s))
      << broker.log();
  EXPECT_EQ(payloads(sub, publish::mqtt_availability_topic(config)),
            (std::vector<std::string>{"online", "offline"}));
  EXPECT_EQ(payloads(sub, publish::mqtt_console_topic(config)), std::vector<std::string>{"online"});

  const std::vector<subscription::message> states = sub.on(publish::mqtt_state_topic(config));
  EXPECT_EQ(states.size(), 15u);
  const json state = last_json(sub, publish::mqtt_state_topic(config));
  EXPECT_EQ(state["wind_speed"], 4.4);
  EXPECT_EQ(state["wind_compass"], "SW");
  EXPECT_EQ(state["temperature_outdoor"], -3.5);
  EXPECT_EQ(state["forecast"], "Sunny");
  // Derived from both reads together: the wind of one, the temperature of
  // the other.
  EXPECT_TRUE(state["feels_like"].is_number()) << state;
  EXPECT_TRUE(state["apparent_temperature"].is_number()) << state;

  EXPECT_EQ(sub.on(publish::mqtt_health_topic(config)).size(), 15u);
  const json health = last_json(sub, publish::mqtt_health_topic(config));
  EXPECT_EQ(health["link_retries"], 0);
  EXPECT_EQ(health["spool_rows"], 0);
  ASSERT_TRUE(health["newest_row_age"].is_number()) << health;
  EXPECT_GE(health["newest_row_age"].get<long long>(), 0);
  EXPECT_LT(health["newest_row_age"].get<long long>(), 600);

  // Home Assistant's entities: the weather while the service runs and the
  // console answers, the health while the service runs.
  const std::string node = publish::mqtt_node_id(config);
  const json wind = last_json(sub, "homeassistant/sensor/" + node + "/wind_speed/config");
  EXPECT_EQ(wind["availability"],
            json::parse(R"([{"topic":")" + publish::mqtt_availability_topic(config) +
                        R"("},{"topic":")" + publish::mqtt_console_topic(config) + R"("}])"));
  EXPECT_EQ(wind["availability_mode"], "all");
  const json age = last_json(sub, "homeassistant/sensor/" + node + "/newest_row_age/config");
  EXPECT_EQ(age["state_topic"], publish::mqtt_health_topic(config));
  EXPECT_EQ(age["entity_category"], "diagnostic");
  EXPECT_EQ(age["device_class"], "duration");
  EXPECT_EQ(age["device"], wind["device"]);
}

TEST_F(LiveService, LostConsoleAndBrokerAreRetriedWithGrowingPauses) {
  const refusing_port down;
  station_config config = config_for(static_cast<int>(down.port()), "LIVE_OTHERS_INTERVAL 3600\n");
  const std::string nothing = (dir / "nothing").string();
  set_text(config.serial_device, nothing);
  live::options o = for_a_while(1h);
  o.keep_going = [this] { return sleeps.slept().size() < 6; };
  testing::internal::CaptureStderr();
  const int status = live::run(config, o);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);

  EXPECT_EQ(sleeps.slept(),
            (std::vector<long long>{5 * s, 10 * s, 20 * s, 40 * s, 60 * s, 60 * s}));
  const std::string broker =
      "quorvel live: mqtt: cannot connect to broker 127.0.0.1:" + std::to_string(down.port()) +
      ": Connection refused; trying again in ";
  const std::string console = "quorvel live: console: Unable to open serial device " + nothing +
                              "; " + nothing + ": No such file or directory; trying again in ";
  std::istringstream lines(err);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 13u) << err;
  EXPECT_EQ(got[0], broker + "5 s");
  EXPECT_THAT(got[1], testing::StartsWith("quorvel live: newest stored row: "));
  int turn = 0;
  for (const int pause : {5, 10, 20, 40, 60, 60}) {
    SCOPED_TRACE(pause);
    if (turn > 0) {
      EXPECT_EQ(got[1 + 2 * turn], broker + std::to_string(pause) + " s");
    }
    EXPECT_EQ(got[2 + 2 * turn], console + std::to_string(pause) + " s");
    ++turn;
  }
}

TEST_F(LiveService, ConsoleThatComesBackIsReadInFullFirst) {
  mosquitto_broker broker;
  subscription sub(broker.port());
  const station_config config = config_for(broker.port());
  emulator::faults silent;
  silent.silent = true;
  emu.set_faults(silent);
  live::options o = for_a_while(7s);
  o.limits.read = 1s;
  o.keep_going = [this] {
    if (!sleeps.slept().empty() && emu.get_faults().silent) {
      emu.set_faults({});
      emu.clear_transcript();
    }
    return elapsed() < 7s;
  };
  testing::internal::CaptureStderr();
  const int status = live::run(config, o);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);

  EXPECT_EQ(sleeps.slept(), (std::vector<long long>{5 * s, s / 2, 5 * s}));
  EXPECT_THAT(err, HasSubstr("quorvel live: console: the console gave no reading within 1 s; "
                             "trying again in 5 s\n"));
  EXPECT_THAT(err, HasSubstr("quorvel live: console: answers again\n"));
  ASSERT_FALSE(emu.transactions().empty());
  EXPECT_EQ(emu.transactions()[0].address, 0x346);

  ASSERT_TRUE(sub.wait_for(publish::mqtt_availability_topic(config), "offline", 10s))
      << broker.log();
  EXPECT_EQ(payloads(sub, publish::mqtt_console_topic(config)),
            (std::vector<std::string>{"offline", "online"}));
  const std::vector<std::string> health = payloads(sub, publish::mqtt_health_topic(config));
  ASSERT_EQ(health.size(), 3u);
  EXPECT_TRUE(json::parse(health[0])["link_retries"].is_null());
  // Nothing that was read before the console went comes back with it: the
  // first state after it holds the other values and no wind yet.
  const std::vector<std::string> states = payloads(sub, publish::mqtt_state_topic(config));
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(json::parse(states[0])["wind_speed"].is_null());
  EXPECT_EQ(json::parse(states[0])["temperature_outdoor"], -3.5);
  EXPECT_TRUE(json::parse(states[0])["feels_like"].is_null());
  EXPECT_EQ(json::parse(states[1])["wind_speed"], 4.4);
  EXPECT_TRUE(json::parse(states[1])["feels_like"].is_number());
}

TEST_F(LiveService, SettingsThatGiveItNothingToDoEndItAtOnce) {
  const struct {
    const char* lines;
    const char* said;
  } cases[] = {
      {"LIVE_MQTT no\n", "quorvel live: nothing to send to; set LIVE_MQTT to yes\n"},
      {"MQTT_TOPIC_PREFIX a/#\n",
       "quorvel live: MQTT_TOPIC_PREFIX a/# holds a wildcard (+ or #)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    testing::internal::CaptureStderr();
    EXPECT_EQ(live::run(config_for(1, c.lines), for_a_while(1h)), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
  }
  EXPECT_TRUE(emu.transactions().empty());
}

// ---------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------

// quorvel live started as its unit starts it, against the console `emu` and
// the broker on `port`, with `lines` added to its configuration.
class live_program {
 public:
  live_program(const temp_dir& dir, const emulator::station& emu, int port,
               const std::string& lines)
      : dir_(dir), config_(dir / "quorvel.conf") {
    write_file(config_, "SERIAL_DEVICE " + emu.path() + "\nMQTT_HOST 127.0.0.1\nMQTT_PORT " +
                            std::to_string(port) + "\nSQLITE_FILE " +
                            (dir / "weather.sqlite").string() + "\nSPOOL_FILE " +
                            (dir / "spool").string() + "\n" + lines);
    child_ = std::make_unique<child_process>(
        std::vector<std::string>{QUORVEL_BINARY_DIR "/quorvel", "-c", config_.string(), "live",
                                 "--verbose"},
        child_setup{.out = {dir / "live.out"}, .err = {dir / "live.err"}});
  }

  const std::filesystem::path& config() const { return config_; }
  child_process& process() { return *child_; }
  std::string out() const { return read_file(dir_ / "live.out"); }
  std::string err() const { return read_file(dir_ / "live.err"); }

 private:
  const temp_dir& dir_;
  std::filesystem::path config_;
  std::unique_ptr<child_process> child_;
};

TEST(LiveProgram, StopSignalSaysOfflineAndALostConnectionLeavesTheWill) {
  emulator::station emu;
  fill_station(emu);
  mosquitto_broker broker;
  temp_dir dir("quorvel-live-program");
  station_config config = default_configuration;
  set_text(config.serial_device, emu.path());
  const std::string availability = publish::mqtt_availability_topic(config);

  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    subscription sub(broker.port());
    live_program live(dir, emu, broker.port(), "LIVE_WIND_INTERVAL 3\n");
    // The other values, then the wind.
    ASSERT_TRUE(sub.wait_for_count(publish::mqtt_state_topic(config), 2, 30s))
        << live.err() << broker.log();
    ASSERT_TRUE(sub.wait_for(availability, "online", 5s));
    const auto sent = std::chrono::steady_clock::now();
    live.process().send(signal);
    const child_end end = live.process().wait(20s);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 15s);
    if (signal == SIGTERM) {
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, 0) << live.err();
      EXPECT_THAT(live.out(), HasSubstr("read the wind in "));
    }
    // Said by the service itself, or by the broker as its will.
    EXPECT_TRUE(sub.wait_for(availability, "offline", 10s, sent)) << broker.log();
  }
}

// Who holds the lock of one file and who waits for it, as /proc/locks shows
// them, looked at every millisecond by a thread of its own.
class lock_watch {
 public:
  explicit lock_watch(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    id_ = id;
    thread_ = std::thread([this] {
      while (!stop_) {
        scan();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~lock_watch() {
    stop_ = true;
    thread_.join();
  }
  lock_watch(const lock_watch&) = delete;
  lock_watch& operator=(const lock_watch&) = delete;

  // Waits at most `limit` until one process has held the lock for `held`;
  // true when one has.
  bool wait_until_held_for(std::chrono::milliseconds held, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (holder_ != 0 && std::chrono::steady_clock::now() - held_since_ >= held) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // The processes that held the lock while `waiter` waited for it.
  std::set<pid_t> held_while_waiting(pid_t waiter) const {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto found = seen_.find(waiter);
    return found == seen_.end() ? std::set<pid_t>{} : found->second;
  }

 private:
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953152 0 EOF", and for one that
  // waits "1: -> FLOCK  ADVISORY  WRITE 1235 fe:00:10953152 0 EOF".
  void scan() {
    std::ifstream in("/proc/locks");
    pid_t holder = 0;
    std::vector<pid_t> waiters;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string number, word, kind, mode, pid, id;
      words >> number >> word;
      const bool waits = word == "->";
      if (waits) words >> word;
      words >> kind >> mode >> pid >> id;
      if (word != "FLOCK" || id != id_) continue;
      (waits ? waiters.push_back(std::stoi(pid)) : void(holder = std::stoi(pid)));
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    if (holder != holder_) held_since_ = std::chrono::steady_clock::now();
    holder_ = holder;
    for (const pid_t w : waiters) {
      if (holder != 0) seen_[w].insert(holder);
    }
  }

  std::string id_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  pid_t holder_ = 0;
  std::chrono::steady_clock::time_point held_since_{};
  std::map<pid_t, std::set<pid_t>> seen_;
  std::thread thread_;
};

// The service for a minute at its pace, on a line as slow as the real one,
// with a run of the logger every 10 s against the same console, each started
// while the service reads the other values (0.7 s; a read of the wind is
// over before a program has started). Each read of the service is a process
// of its own, so the holders that a logger run saw while it waited are the
// reads it waited for: one.
TEST(LiveProgramSlow, AMinuteAtItsPaceWithTheLoggersRunsBetween) {
  emulator::station emu;
  fill_station(emu);
  emu.set_pacing(true);
  mosquitto_broker broker;
  subscription sub(broker.port());
  temp_dir dir("quorvel-live-minute");
  lock_watch watch(emu.path());
  station_config config = default_configuration;
  set_text(config.serial_device, emu.path());
  set_text(config.sqlite_file, (dir / "weather.sqlite").string());

  const auto start = std::chrono::steady_clock::now();
  live_program live(dir, emu, broker.port(), "LIVE_WIND_INTERVAL 3\nLIVE_OTHERS_INTERVAL 10\n");
  std::vector<std::size_t> waited;
  for (int run = 0; run < 5; ++run) {
    std::this_thread::sleep_until(start + 5s + run * 10s);
    ASSERT_TRUE(watch.wait_until_held_for(150ms, 20s)) << live.err();
    child_process logger({QUORVEL_BINARY_DIR "/quorvel-logger", live.config().string()},
                         {.out = {dir / "logger.out"}, .err = {dir / "logger.err"}});
    const pid_t pid = logger.pid();  // gone once it has ended
    EXPECT_EQ(wait_for_exit(logger), 0) << read_file(dir / "logger.err");
    const std::set<pid_t> holders = watch.held_while_waiting(pid);
    EXPECT_EQ(holders.count(pid), 0u);
    waited.push_back(holders.size());
  }
  std::this_thread::sleep_until(start + 60s);
  live.process().send(SIGTERM);
  const child_end end = live.process().wait(30s);
  EXPECT_EQ(end.status, 0) << live.err();

  // The reads each run of the logger waited for; more than one would mean
  // the service took the line again while a run waited for it.
  std::string figures;
  for (const std::size_t w : waited) figures += std::to_string(w) + " ";
  std::printf("reads waited by each run of the logger: %s\n", figures.c_str());
  for (const std::size_t w : waited) EXPECT_LE(w, 2u) << figures;
  EXPECT_GE(std::accumulate(waited.begin(), waited.end(), std::size_t{0}), 1u) << figures;

  // About 20 reads of the wind and 6 of the other values, each sent as it
  // came; on a loaded machine the count may be lower, never near nothing.
  const std::size_t states = sub.on(publish::mqtt_state_topic(config)).size();
  std::printf("states sent in a minute: %zu\n", states);
  EXPECT_GE(states, 10u);
  EXPECT_THAT(live.err(), testing::Not(HasSubstr("console:"))) << live.err();
  EXPECT_TRUE(sub.wait_for(publish::mqtt_availability_topic(config), "offline", 10s));

  db::connection db;
  ASSERT_FALSE(db::connect(config, &db, db::access::read));
  std::vector<db::row> rows;
  ASSERT_FALSE(db::query(db, "SELECT COUNT(*) FROM weather", &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].value_or(""), "5");
}

}  // namespace
}  // namespace quorvel
