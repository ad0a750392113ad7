#include "live/live.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "fs/unique_fd.h"
#include "live/health.h"
#include "publish/mqtt.h"
#include "station/quantities.h"
#include "station/sleep.h"

namespace quorvel::live {
namespace {

using publish::mqtt_message;
using publish::mqtt_session;

using service_clock = std::chrono::steady_clock;
using time_point = service_clock::time_point;

constexpr std::chrono::seconds first_retry{5};
constexpr std::chrono::seconds longest_retry{60};

// After each read the line stays free this long: a timer's run that waits
// for it takes it then, and the next read waits for that run instead.
constexpr std::chrono::milliseconds line_free{500};

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  return set;
}

// The stop signals held back while the service runs, so that they end it
// at a turn of its own rather than part way through a message; a signalfd
// tells the waits that one came. They are taken when the object goes.
class stop_signals {
 public:
  stop_signals() {
    const sigset_t set = stop_set();
    sigprocmask(SIG_BLOCK, &set, &previous_);
    fd_ = fs::unique_fd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  ~stop_signals() {
    const sigset_t set = stop_set();
    const timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  stop_signals(const stop_signals&) = delete;
  stop_signals& operator=(const stop_signals&) = delete;

  bool raised() const {
    sigset_t pending;
    sigpending(&pending);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
      if (sigismember(&pending, s) == 1) return true;
    }
    return false;
  }
  int fd() const { return fd_.get(); }

 private:
  sigset_t previous_{};
  fs::unique_fd fd_;
};

std::string seconds_text(std::chrono::seconds s) {
  return std::to_string(s.count()) + " s";
}

void say(const std::string& line) {
  std::fprintf(stderr, "quorvel live: %s\n", line.c_str());
}

// The state of the service from one turn to the next.
class service {
 public:
  service(const station_config& config, const options& how, const stop_signals& stop)
      : config_(config), base_units_(with_base_units(config)), options_(how), stop_(stop) {}

  int run() {
    while (!stop_.raised() && (!options_.keep_going || options_.keep_going())) {
      if (config_.live.mqtt != 0 && !session_.is_open() && now() >= broker_retry_) connect();
      if (now() >= next_stored_) refresh_stored();
      const time_point t = now();
      if (t >= console_retry_ && t >= line_free_at_ && (t >= next_wind_ || t >= next_others_)) {
        read_console(t);
      }
      if (!stop_.raised()) pause_until_next();
    }
    finish();
    return 0;
  }

 private:
  time_point now() const { return options_.clock ? options_.clock() : service_clock::now(); }

  // Longer than the longest pause between two messages, which is all that
  // keeps the connection alive.
  int keepalive() const {
    const long long longest =
        std::max<long long>(config_.live.wind_interval, longest_retry.count());
    return static_cast<int>(2 * longest + config_.mqtt.timeout);
  }

  void connect() {
    const mqtt_message will{publish::mqtt_availability_topic(config_),
                            std::string(publish::mqtt_offline)};
    std::string failure = session_.open(config_, &will, keepalive());
    if (failure.empty()) {
      std::vector<mqtt_message> messages = publish::mqtt_discovery_messages(config_, true);
      for (mqtt_message& m : publish::mqtt_health_discovery_messages(config_))
        messages.push_back(m);
      messages.push_back(
          {publish::mqtt_availability_topic(config_), std::string(publish::mqtt_online)});
      if (console_online_) {
        messages.push_back(
            {publish::mqtt_console_topic(config_),
             std::string(*console_online_ ? publish::mqtt_online : publish::mqtt_offline)});
      }
      failure = session_.publish(messages);
    }
    if (!failure.empty()) {
      broker_failed(failure);
      return;
    }
    if (broker_failures_ > 0) say("mqtt: connected to the broker again");
    broker_failures_ = 0;
  }

  void broker_failed(const std::string& failure) {
    const std::chrono::seconds pause = retry_pause(++broker_failures_);
    say("mqtt: " + failure + "; trying again in " + seconds_text(pause));
    broker_retry_ = now() + pause;
  }

  void send(const std::vector<mqtt_message>& messages) {
    if (config_.live.mqtt == 0 || !session_.is_open() || messages.empty()) return;
    if (const std::string failure = session_.publish(messages); !failure.empty()) {
      broker_failed(failure);
    }
  }

  // A problem of the stored rows is told when it comes and when it goes,
  // not at each refresh.
  static void tell_change(std::string& said, const std::string& problem, const char* what) {
    if (problem == said) return;
    if (!problem.empty()) {
      say(std::string(what) + ": " + problem);
    } else {
      say(std::string(what) + ": read again");
    }
    said = problem;
  }

  void refresh_stored() {
    stored_ = read_stored_rows(config_);
    tell_change(database_said_, stored_.database_problem, "newest stored row");
    tell_change(spool_said_, stored_.spool_problem, "spool");
    next_stored_ = now() + std::chrono::seconds(config_.live.others_interval);
  }

  mqtt_message health_message() const {
    const std::time_t t = std::time(nullptr);
    publish::station_health health;
    health.newest_row_age = newest_row_age(stored_, t);
    health.spool_rows = stored_.spool_rows;
    health.link_retries = link_retries_;
    return {publish::mqtt_health_topic(config_), publish::mqtt_health_payload(health, t)};
  }

  // Said once when a read of a set has them, again only after a read of
  // that set without any: a sensor that is out says so once, not every few
  // seconds.
  void tell_warnings(current_set set, const std::vector<std::string>& warnings) {
    bool& warned = set == current_set::wind ? wind_warned_ : others_warned_;
    if (!warned) {
      for (const std::string& w : warnings) say(w);
    }
    warned = !warnings.empty();
  }

  // The newest of both reads: the other values with the wind of its own
  // read, and what is derived from them together (feels like takes both).
  current_readings merged() const {
    current_readings r = others_;
    r.wind_speed = wind_.wind_speed;
    r.wind_direction = wind_.wind_direction;
    r.wind_direction_index = wind_.wind_direction_index;
    derive_values(r, base_units_);
    return r;
  }

  void read_console(time_point start) {
    const current_set set = start >= next_others_ ? current_set::others : current_set::wind;
    const auto began = service_clock::now();
    // SPIKE compares with the service's own last read of the same values.
    const current_readings* previous = set == current_set::wind ? &wind_
                                       : others_known_          ? &others_
                                                                : nullptr;
    const line_read r = read_in_child(config_, set, options_.limits, stop_.fd(), previous);
    if (r.stopped) return;
    line_free_at_ = now() + line_free;
    if (!r.failure.empty()) {
      console_failed(r.failure);
      return;
    }
    if (console_failures_ > 0) say("console: answers again");
    console_failures_ = 0;
    tell_warnings(set, r.read.warnings);
    link_retries_ = r.read.link_retries;

    std::vector<mqtt_message> messages;
    if (console_online_ != true) {
      messages.push_back({publish::mqtt_console_topic(config_), std::string(publish::mqtt_online)});
      console_online_ = true;
    }
    bool news = true;
    if (set == current_set::others) {
      others_ = r.read.values;
      others_known_ = true;
      next_others_ = start + std::chrono::seconds(config_.live.others_interval);
    } else {
      wind_ = r.read.values;
      next_wind_ = start + std::chrono::seconds(config_.live.wind_interval);
      // Without a valid sample there is nothing new to say.
      news = std::isfinite(wind_.wind_speed) || std::isfinite(wind_.wind_direction);
    }
    if (news && others_known_) {
      messages.push_back({publish::mqtt_state_topic(config_),
                          publish::mqtt_state_payload(merged(), std::time(nullptr))});
    }
    messages.push_back(health_message());
    send(messages);
    if (options_.verbose) {
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(service_clock::now() - began);
      std::printf("read %s in %lld ms, %d link retries; %s\n",
                  set == current_set::wind ? "the wind" : "the other values",
                  static_cast<long long>(took.count()), r.read.link_retries,
                  session_.is_open() ? "sent" : "not sent");
      std::fflush(stdout);
    }
  }

  void console_failed(const std::string& failure) {
    const std::chrono::seconds pause = retry_pause(++console_failures_);
    say("console: " + failure + "; trying again in " + seconds_text(pause));
    console_retry_ = now() + pause;
    // What was read before the console went is not sent as the weather of
    // later: once it answers again, the other values are read first.
    others_ = {};
    wind_ = {};
    others_known_ = false;
    next_others_ = console_retry_;
    link_retries_.reset();
    std::vector<mqtt_message> messages;
    if (console_online_ != false) {
      messages.push_back(
          {publish::mqtt_console_topic(config_), std::string(publish::mqtt_offline)});
      console_online_ = false;
    }
    messages.push_back(health_message());
    send(messages);
  }

  void pause_until_next() {
    time_point next = std::max({std::min(next_wind_, next_others_), console_retry_, line_free_at_});
    next = std::min(next, next_stored_);
    if (config_.live.mqtt != 0 && !session_.is_open()) next = std::min(next, broker_retry_);
    const time_point t = now();
    if (next > t) {
      pause_microseconds(std::chrono::duration_cast<std::chrono::microseconds>(next - t).count());
    }
  }

  // The broker hears "offline" from the service itself, not only as its will.
  void finish() {
    if (!session_.is_open()) return;
    const std::vector<mqtt_message> offline = {
        {publish::mqtt_availability_topic(config_), std::string(publish::mqtt_offline)}};
    if (session_.publish(offline).empty()) session_.close();
  }

  const station_config& config_;
  const station_config base_units_;  // those of the values read
  const options& options_;
  const stop_signals& stop_;
  mqtt_session session_;
  int broker_failures_ = 0;
  time_point broker_retry_{};
  int console_failures_ = 0;
  time_point console_retry_{};
  time_point next_wind_{}, next_others_{}, line_free_at_{}, next_stored_{};
  current_readings others_{}, wind_{};
  bool others_known_ = false;
  std::optional<bool> console_online_;  // as last told to the broker
  std::optional<long long> link_retries_;
  stored_rows_state stored_;
  std::string database_said_, spool_said_;
  bool wind_warned_ = false, others_warned_ = false;
};

}  // namespace

std::chrono::seconds retry_pause(int failures) {
  std::chrono::seconds pause = first_retry;
  for (int n = 1; n < failures && pause < longest_retry; ++n) pause *= 2;
  return std::min(pause, longest_retry);
}

int run(const station_config& config, const options& how) {
  if (config.live.mqtt == 0) {
    say("nothing to send to; set LIVE_MQTT to yes");
    return 1;
  }
  if (const std::string problem = publish::mqtt_settings_problem(config); !problem.empty()) {
    say(problem);
    return 1;
  }
  const stop_signals stop;
  if (stop.fd() < 0) {
    say(std::string("cannot watch for the stop signals: ") + std::strerror(errno));
    return 1;
  }
  return service(config, how, stop).run();
}

void pause_unless_stopped(long long microseconds) {
  if (microseconds <= 0) return;
  const sigset_t set = stop_set();
  // Its own descriptor for each pause: the signal is seen, not taken.
  const fs::unique_fd fd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  const auto end = service_clock::now() + std::chrono::microseconds(microseconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - service_clock::now());
    if (left.count() <= 0) return;
    const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                        static_cast<long>(left.count() % 1000000000)};
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ppoll(&p, 1, &wait, nullptr);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;
  }
}

}  // namespace quorvel::live
