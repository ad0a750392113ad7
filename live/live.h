// quorvel live: a service that reads the wind every few seconds and the
// other values at a slower pace (LIVE_WIND_INTERVAL, LIVE_OTHERS_INTERVAL),
// and sends each reading as it comes: the MQTT state with Home Assistant's
// entities and their availability, and the station's health (the age of
// the newest stored row, the rows waiting in the spool, the link's retries
// of the last read).
//
// Each read takes the line's lock and gives it back (live/read.h), and the
// line stays free for a moment after it, so that a timer's run (logger,
// publish, catch-up) waits for one read at most. Every value goes through
// the checks of every program (station/current.h), in the base units of
// the MQTT state.
//
// A console that is lost, or a broker, is told on standard error and tried
// again after a pause that grows from 5 s to 60 s; every wait goes through
// the sleep seam (station/sleep.h). SIGTERM, SIGINT and SIGHUP end it at
// the next turn, cutting a pause or a read short: the broker is told
// "offline" first.
//
// Topics, for the prefix quorvel/ttyUSB0:
//   quorvel/ttyUSB0/state          the state, as quorvel publish sends it
//   quorvel/ttyUSB0/health         the health (mqtt_health_payload)
//   quorvel/ttyUSB0/availability   "online" while it runs; the will says "offline"
//   quorvel/ttyUSB0/console        "online" while the console answers
#pragma once

#include <chrono>
#include <functional>

#include "live/read.h"

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::live {

struct options {
  bool verbose = false;  // a line on standard output for each read and what went out
  read_limits limits{};
  // The clock the schedule runs on; empty: the steady clock. A test gives
  // one that moves with the pauses its sleeper records.
  std::function<std::chrono::steady_clock::time_point()> clock{};
  // Asked at each turn; false ends the service as a stop signal does.
  // Empty: it runs until a stop signal.
  std::function<bool()> keep_going{};
};

// The pause after the n-th failure in a row (n from 1): 5 s, 10 s, 20 s,
// 40 s, then 60 s.
std::chrono::seconds retry_pause(int failures);

// The whole service once the configuration is loaded. Returns the exit
// status: 0 once stopped, 1 when the settings give it nothing to do or
// cannot work (each problem one line on standard error, naming the key).
int run(const station_config& config, const options& how = {});

// The sleeper that the program installs (set_sleeper) for the service: a
// real pause that a stop signal held back by run ends early. The signal
// stays pending for run to see.
void pause_unless_stopped(long long microseconds);

}  // namespace quorvel::live
