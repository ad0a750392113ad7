// The bytes of a transaction on the terminal: one read, one drained write,
// and the discard of pending input.
#include "station/device.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "station/station.h"

namespace quorvel {

int read_device(station_handle ws, unsigned char* buffer, int count) {
  const auto size = static_cast<size_t>(std::max(count, 0));
  ssize_t n;
  do {
    n = read(ws, buffer, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int write_device(station_handle ws, const unsigned char* buffer, int count) {
  const ssize_t n = write(ws, buffer, static_cast<size_t>(std::max(count, 0)));
  // The caller may report the write's error; the drain must not replace it.
  const int write_errno = errno;
  // Lock-step: the byte has to be on the wire before its answer is awaited.
  tcdrain(ws);
  errno = write_errno;
  return static_cast<int>(n);
}

int read_device_within(station_handle ws, unsigned char* buffer, int count, int milliseconds) {
  pollfd fd{ws, POLLIN, 0};
  int ready;
  do {
    ready = poll(&fd, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  return read_device(ws, buffer, count);
}

void discard_input(station_handle ws) {
  tcflush(ws, TCIFLUSH);
}

}  // namespace quorvel
