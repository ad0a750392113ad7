/*
 * Runs one publishing pass over a fixed table of outputs, each row pairing a switch in the
 * configuration with a minimum interval, a send function and an optional settings check. The pass
 * loads the saved state, reads the console once, and hands that same reading to the enabled
 * outputs in table order. The state carries the rain count and the last send times from run to
 * run, so it is loaded before the read and written back after the last send. A failure along the
 * way is printed and turns the exit status to 1, while the remaining outputs still get their turn.
 */
#include "publish/publish.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/units.h"
#include "fs/file_lock.h"
#include "publish/awekas.h"
#include "publish/citizen_weather.h"
#include "publish/mqtt.h"
#include "publish/openweathermap.h"
#include "publish/pwsweather.h"
#include "publish/state.h"
#include "publish/upload.h"
#include "publish/weather_underground.h"
#include "publish/weathercloud.h"
#include "publish/windy.h"
#include "publish/wow.h"
#include "station/station.h"

namespace quorvel::publish {

namespace {

// The least time between two sends that each service asks for, in seconds.
constexpr int citizen_weather_interval = 5 * 60;
constexpr int wow_interval = 5 * 60;
constexpr int windy_interval = 5 * 60;
constexpr int awekas_interval = 5 * 60;
constexpr int weathercloud_interval = 10 * 60;

// How long a run waits for another that holds the state file: longer than
// the slowest run that still works takes (20 wind samples 10 s apart, then
// each service's total time limit).
constexpr std::chrono::milliseconds state_lock_wait = std::chrono::minutes(6);

// A run that comes this much early in its slot still counts as the next one,
// so that the jitter of a 5-minute timer (and a slow read of the console)
// never halves the rate.
constexpr int pacing_leeway = 10;

// clang-format off
constexpr output every_output[] = {
    {"citizen-weather",          "PUBLISH_CITIZEN_WEATHER",     &publish_settings::citizen_weather,
     citizen_weather_interval,   send_citizen_weather,  citizen_weather_settings_problem},
    {weather_underground_upload.name, "PUBLISH_WEATHER_UNDERGROUND", &publish_settings::weather_underground,
     0,                          send_to<weather_underground_upload>, account_problem_of<weather_underground_upload>},
    {"mqtt",                     "PUBLISH_MQTT",                &publish_settings::mqtt,
     0,                          send_mqtt,             mqtt_tls_problem},
    {pwsweather_upload.name,     "PUBLISH_PWSWEATHER",          &publish_settings::pwsweather,
     0,                          send_to<pwsweather_upload>,     account_problem_of<pwsweather_upload>},
    {wow_upload.name,            "PUBLISH_WOW",                 &publish_settings::wow,
     wow_interval,               send_to<wow_upload>,            account_problem_of<wow_upload>},
    {windy_upload.name,          "PUBLISH_WINDY",               &publish_settings::windy,
     windy_interval,             send_to<windy_upload>,          account_problem_of<windy_upload>},
    {awekas_upload.name,         "PUBLISH_AWEKAS",              &publish_settings::awekas,
     awekas_interval,            send_to<awekas_upload>,         account_problem_of<awekas_upload>},
    {openweathermap_upload.name, "PUBLISH_OPENWEATHERMAP",      &publish_settings::openweathermap,
     0,                          send_to<openweathermap_upload>, account_problem_of<openweathermap_upload>},
    {weathercloud_upload.name,   "PUBLISH_WEATHERCLOUD",        &publish_settings::weathercloud,
     weathercloud_interval,      send_to<weathercloud_upload>,   account_problem_of<weathercloud_upload>},
};
// clang-format on

void print_failure(std::string_view name, const std::string& error) {
  // A string_view need not end in a null byte, so the name is printed with an explicit length,
  // which printf takes as an int.
  std::fprintf(stderr, "quorvel publish: %.*s: %s\n", static_cast<int>(name.size()), name.data(),
               error.c_str());
}

std::string keys_of_outputs() {
  std::string keys;
  for (const output& o : every_output) keys += (keys.empty() ? "" : ", ") + std::string(o.key);
  return keys;
}

}  // namespace

// The span points at a constant table with static lifetime, so callers may keep it.
std::span<const output> outputs() {
  return every_output;
}

std::vector<std::string> settings_problems(const station_config& config) {
  std::vector<std::string> problems;
  for (const output& o : every_output) {
    // A switched-off output is passed over, so account settings left blank for an unused service
    // are not reported.
    if (config.publish.*o.enabled == 0 || o.check == nullptr) continue;
    if (const std::string problem = o.check(config); !problem.empty()) {
      problems.push_back(std::string(o.name) + ": " + problem);
    }
  }
  return problems;
}

current_read read_values(station_handle ws, const station_config& config, current_set set,
                         const current_readings* previous) {
  // Only the read sees the base units; the outputs are later given the configuration as the user
  // wrote it.
  return read_current_readings(ws, with_base_units(config), set, previous);
}

int pass(const station_config& config, const pass_options& options) {
  std::vector<const output*> enabled;
  for (const output& o : every_output) {
    if (config.publish.*o.enabled != 0) enabled.push_back(&o);
  }
  // Returns before the state file or the console is touched.
  if (enabled.empty()) {
    std::fprintf(stderr, "quorvel publish: no output is enabled; set one of %s to yes\n",
                 keys_of_outputs().c_str());
    return 1;
  }
  int status = 0;

  // Held from before the read to the state's rewrite: a second run waits, so
  // runs count the rain and the pacing in the order they read the console.
  const std::string state_path(config_text(config.publish.state_file));
  fs::file_lock lock;
  pass_state state;
  std::string state_problem;
  std::string state_notice;  // the state was set aside: the run goes on without it
  maybe_failure locked;
  // The first step that fails ends this chain: without the lock the state is not even read. A dry
  // run takes no lock but still reads the state, so it can show the pacing and the day's rain.
  if (state_path.empty()) {
    state_problem = "no state file (PUBLISH_STATE_FILE is empty)";
  } else if (!options.dry_run &&
             (locked = lock.acquire(state_lock_path(state_path), state_lock_wait))) {
    state_problem = "cannot lock the state file " + locked->text;
  } else if (std::string failure = read_state(state_path, &state, &state_notice);
             !failure.empty()) {
    state_problem = failure;
  }
  if (!state_notice.empty()) {
    std::fprintf(stderr, "quorvel publish: %s\n", state_notice.c_str());
    // A notice marks the run as failed but, unlike a state problem, blocks neither the paced
    // outputs nor the rewrite of the file.
    status = 1;
  }
  if (!state_problem.empty()) {
    std::fprintf(stderr, "quorvel publish: %s\n", state_problem.c_str());
    status = 1;
  }

  pass_reading reading;
  const station_handle ws = open_weatherstation(config.serial_device);
  const current_read read = read_values(ws, config);
  reading.values = read.values;
  // Taken once, after the read: the outputs, the rain's local date and the pacing all work from
  // this one time.
  reading.time = options.clock ? options.clock() : std::time(nullptr);
  close_weatherstation(ws);
  // What the reading could not take every output leaves out.
  std::fputs(warning_lines(read.warnings, "quorvel publish: ").c_str(), stderr);
  // With a state problem rain_today stays NaN, since there is no earlier count to build on.
  if (state_problem.empty()) {
    reading.rain_today = count_rain_today(&state, local_date_text(reading.time),
                                          reading.values.rain_total, reading.values.rain_24h);
  }

  for (const output* o : enabled) {
    if (o->min_interval > 0) {
      // Only outputs with an interval are held back here; those with 0 are sent even without a
      // state file.
      if (!state_problem.empty()) {
        print_failure(o->name, "not sent: without the state file its pacing cannot be kept");
        status = 1;
        continue;
      }
      const auto last = state.last_sent.find(o->name);
      // With an interval of 300 s and a last send at 1000, a reading at 1289 is skipped (289 + 10
      // < 300) and one at 1290 goes out. A last send later than the reading, as after the clock
      // was set back, does not block; otherwise the output would stay silent until the clock
      // caught up.
      if (last != state.last_sent.end() && reading.time >= last->second &&
          reading.time - last->second + pacing_leeway < o->min_interval) {
        if (options.verbose || options.dry_run) {
          std::printf(
              "%.*s: skipped: the last report went out %lld s ago; at most one every %d s\n",
              static_cast<int>(o->name.size()), o->name.data(),
              static_cast<long long>(reading.time - last->second), o->min_interval);
        }
        continue;
      }
    }
    const send_result result = o->send(reading, config, options);
    // Printed before the result is checked, so the notes of a failed output appear too.
    std::fputs(result.shown.c_str(), stdout);
    if (!result.ok) {
      print_failure(o->name, result.error);
      status = 1;
    } else if (o->min_interval > 0 && !options.dry_run) {
      // Recorded only after a success, so a failed output may try again on the next run without
      // waiting out its interval. The stored value is the reading's time, the same clock the
      // pacing test compares with.
      state.last_sent[std::string(o->name)] = reading.time;
    }
  }

  // After a state problem the file is left alone: writing here would replace its rain count and
  // send times with a state that was never properly loaded.
  if (!options.dry_run && state_problem.empty()) {
    if (const std::string failure = write_state(state_path, state); !failure.empty()) {
      std::fprintf(stderr, "quorvel publish: %s\n", failure.c_str());
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace quorvel::publish
