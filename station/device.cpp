// The bytes of a transaction on the terminal: one read, one drained write,
// a read with a wait of its own, the discard of pending input, and whether
// the device is still there.
#include "station/device.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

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
  // A signal that interrupts a write waiting for room on the line has let
  // nothing go yet: the write is made again, as an interrupted read is.
  ssize_t n;
  do {
    n = write(ws, buffer, static_cast<size_t>(std::max(count, 0)));
  } while (n < 0 && errno == EINTR);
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

// A console that is there but silent gives a plain timeout; a device that
// went away says so at once, and waiting out the back-off for it would only
// delay the message by minutes.
const char* line_gone(station_handle ws, int error) {
  pollfd p{ws, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    return "the line hung up";
  }
  if (error == EIO || error == ENXIO || error == ENODEV) return std::strerror(error);
  struct stat st {};
  if (fstat(ws, &st) == 0 && st.st_nlink == 0) return "its device file was removed";
  return nullptr;
}

std::string device_path(station_handle ws) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(ws);
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return "(descriptor " + std::to_string(ws) + ")";
  std::string text(path, static_cast<std::size_t>(n));
  if (text.ends_with(" (deleted)")) text.resize(text.size() - 10);
  return text;
}

}  // namespace quorvel
