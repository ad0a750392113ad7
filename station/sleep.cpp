/*
 * Sends its waits through one swappable function pointer, initially a nanosleep loop.
 */
#include "station/sleep.h"

#include <cerrno>
#include <ctime>

#include "station/station.h"

namespace quorvel {
namespace {

void real_sleep(long long microseconds) {
  if (microseconds <= 0) return;
  timespec left{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>(microseconds % 1000000) * 1000};
  // nanosleep leaves the unslept time in `left`, so an interrupted wait resumes with the
  // remainder.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

sleeper current = real_sleep;  // the library's only mutable global

}  // namespace

void pause_microseconds(long long microseconds) {
  current(microseconds);
}

sleeper set_sleeper(sleeper s) {
  const sleeper previous = current;
  current = s ? s : real_sleep;
  return previous;
}

void sleep_long(int seconds) {
  // LL keeps the product from overflowing int at 2148 seconds.
  pause_microseconds(seconds * 1000000LL);
}

void sleep_short(int nanoseconds) {
  // Truncates: 1999 gives 1 microsecond, 999 gives 0.
  pause_microseconds(nanoseconds / 1000);
}

}  // namespace quorvel
