// One read of the console for quorvel live, made by a process of its own:
// the child opens and locks the line, reads with the checked reader of every
// program (read_current_readings, station/current.h) in the library's base
// units, closes the line, hands the reading back on a pipe and ends. The
// line lock is so held for exactly one read, and a console that is lost
// (the library ends a process for that) ends the child only: the service
// reports it and tries again later.
//
// Every wait is bounded: for the line, which another program may hold (a
// timer's run), and for the read once the line is taken; a child still
// running at either limit is killed.
#pragma once

#include <chrono>
#include <string>

#include "station/current.h"

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::live {

struct read_limits {
  // Longer than the slowest run of a timer's program that still works (20
  // wind samples 10 s apart, then its reads).
  std::chrono::milliseconds line_wait = std::chrono::minutes(6);
  // A read that takes longer has a console that does not answer.
  std::chrono::milliseconds read = std::chrono::seconds(30);
};

struct line_read {
  current_read read;  // in base units (°C, %, m/s, degrees, mm, hPa)
  // Empty when the read was made; else why not, in one line: what the child
  // said before it ended ("Unable to open serial device /dev/ttyUSB0;
  // /dev/ttyUSB0: No such file or directory"), or the limit it ran into.
  std::string failure;
  bool stopped = false;  // given up because `stop` became readable
};

// Reads `set` in a child process with the settings of `config`, SPIKE
// comparing with `previous` (may be null; base units). A descriptor `stop`
// (-1: none) that becomes readable meanwhile (a signalfd of the stop
// signals) ends the wait at once: the child is killed.
line_read read_in_child(const station_config& config, current_set set, const read_limits& limits,
                        int stop, const current_readings* previous = nullptr);

}  // namespace quorvel::live
