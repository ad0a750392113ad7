/*
 * Waits go through one function pointer, which starts at a nanosleep loop and can be swapped at
 * run time.
 */
#include "station/sleep.h"

#include <cerrno>
#include <ctime>

namespace quorvel {
namespace {

void real_sleep(long long microseconds) {
  if (microseconds <= 0) return;
  timespec left{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>(microseconds % 1000000) * 1000};
  // nanosleep writes the unslept time back into `left`, so a signal resumes the wait instead of
  // restarting it.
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

}  // namespace quorvel
