// quorvel-sim: a weather-station console on a pseudo-terminal, for trying
// the logger and the library without the hardware. The emulator serves the
// console's protocol; sim/weather.h keeps its memory full of weather.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "emulator/emulator.h"
#include "sim/weather.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// Makes `link` point at `target`; an existing symbolic link there is
// replaced, anything else is left alone.
bool make_link(const std::string& target, const std::string& link) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "quorvel-sim: %s exists and is not a symbolic link\n", link.c_str());
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "quorvel-sim: cannot create %s: %s\n", link.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Removes the link only if it still points at this run's terminal.
void remove_link(const std::string& target, const std::string& link) {
  char points_to[4096];
  const ssize_t n = readlink(link.c_str(), points_to, sizeof points_to - 1);
  if (n > 0 && std::string_view(points_to, static_cast<std::size_t>(n)) == target) {
    unlink(link.c_str());
  }
}

int run_sim(int argc, char** argv) {
  CLI::App app{
      "Serves a simulated weather-station console on a new pseudo-terminal and prints the\n"
      "terminal's path on standard output. Runs until interrupted (SIGINT, SIGTERM or SIGHUP).",
      "quorvel-sim"};
  app.footer(
      "Exit status: 0 when stopped by a signal, 1 when no pseudo-terminal can be had or the "
      "link\ncannot be made, 2 on a usage error.");
  app.failure_message([](const CLI::App* parser, const CLI::Error& e) {
    return std::string("quorvel-sim: ") + e.what() + "\n" + parser->help();
  });

  std::string link;
  std::optional<unsigned> seed;
  bool paced = false;
  double speed = 1.0;
  app.add_option("--link", link,
                 "Also link PATH to the terminal (replacing an old link there); removed at exit")
      ->type_name("PATH");
  app.add_option("--seed", seed, "Seed of the weather (default: a random one)")->type_name("N");
  app.add_flag("--paced", paced, "Answer at the speed of a 2400-baud line");
  app.add_option("--speed", speed,
                 "Run the console's weather FACTOR times as fast as real time and make a history "
                 "record every 5/FACTOR minutes, at least one a minute (5 or more: every "
                 "minute); the clock stays this computer's")
      ->check(CLI::Range(1.0, 60.0))
      ->type_name("FACTOR");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? exit_ok : exit_usage;
  }

  // The signals are taken synchronously by the main loop; blocked before the
  // emulator starts its thread, they stay blocked there too.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const unsigned weather_seed = seed ? *seed : std::random_device{}();
  quorvel::emulator::station emu;
  emu.set_pacing(paced);
  // The clock is the host's: a console clock that ran ahead would date its
  // history wrongly, and catch-up refuses one more than 30 minutes off. A
  // faster console makes its records more often instead, and its weather
  // moves faster.
  const int history_minutes = std::max(1, static_cast<int>(std::lround(5.0 / speed)));
  quorvel::sim::simulator sim(emu, weather_seed, history_minutes);
  const auto console_now = [] { return std::time(nullptr); };
  std::time_t last = console_now();
  sim.fill(last);

  if (!link.empty() && !make_link(emu.path(), link)) return exit_failure;
  std::printf("%s\n", emu.path().c_str());
  std::fflush(stdout);
  char pace[80] = "";
  if (speed > 1.0) {
    std::snprintf(pace, sizeof pace, ", weather %g times as fast, a record every %d min", speed,
                  history_minutes);
  }
  std::fprintf(stderr, "quorvel-sim: console on %s%s%s (seed %u%s%s); stop with Ctrl-C\n",
               emu.path().c_str(), link.empty() ? "" : ", linked at ", link.c_str(), weather_seed,
               paced ? ", 2400 baud" : "", pace);

  for (;;) {
    const timespec second{1, 0};
    const int signal = sigtimedwait(&stop_signals, nullptr, &second);
    if (signal > 0) break;
    if (signal < 0 && errno != EAGAIN && errno != EINTR) break;
    const std::time_t now = console_now();
    sim.tick(now, static_cast<double>(std::max<std::time_t>(now - last, 1)), speed);
    last = now;
  }

  if (!link.empty()) remove_link(emu.path(), link);
  return exit_ok;
}

}  // namespace

// A console that cannot be served (no pseudo-terminal to be had) ends with
// its cause and status 1 rather than an abort.
int main(int argc, char** argv) {
  try {
    return run_sim(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-sim: %s\n", e.what());
    return exit_failure;
  }
}
