// The serial line to the console: open, lock, configure, the reset
// handshake, single reads and writes, and the sleeps. The only file of the
// library that talks to the terminal interface.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "station/fatal.h"
#include "station/line_settings.h"
#include "station/sleep.h"
#include "station/station.h"

namespace quorvel {
namespace {

constexpr unsigned char reset_request = 0x06;
constexpr unsigned char reset_answer = 0x02;

// The back-off grows by 50 ms after each failed handshake; at 100 attempts
// it would have reached 5 s, and the console is taken to be gone.
constexpr int reset_attempts = 100;
constexpr long long reset_backoff_step_us = 50000;

// One handshake attempt: a 0x06 out, then bytes in until a 0x02 (success) or
// a silent second (failure). Anything else the console sends is dropped.
// `error` gets the errno of a write or read that failed, else 0.
bool reset_attempt(station_handle ws, int* error) {
  *error = 0;
  // A late 0x02 from an earlier exchange must not pass for this answer.
  tcflush(ws, TCIFLUSH);
  if (write_device(ws, &reset_request, 1) < 0) *error = errno;
  for (;;) {
    unsigned char byte = 0;
    const int n = read_device(ws, &byte, 1);
    if (n < 0) *error = errno;
    if (n != 1) return false;
    if (byte == reset_answer) return true;
  }
}

// Why the line can carry nothing more, or null while a console may still
// answer on it. A console that is there but silent gives a plain timeout; a
// device that went away says so at once, and waiting out the back-off for
// it would only delay the message by minutes.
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

// The device's path as the process holds it, for the message.
std::string device_path(station_handle ws) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(ws);
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return "(descriptor " + std::to_string(ws) + ")";
  std::string text(path, static_cast<std::size_t>(n));
  if (text.ends_with(" (deleted)")) text.resize(text.size() - 10);
  return text;
}

}  // namespace

termios line_settings() {
  termios settings{};
  // CLOCAL: the console drives no carrier, so modem status must not block
  // the open or hang the line up.
  settings.c_cflag = CS8 | CREAD | CLOCAL;
  cfsetispeed(&settings, B2400);
  cfsetospeed(&settings, B2400);
  settings.c_oflag = 0;
  // Bytes with framing or parity errors are dropped rather than passed on:
  // the acknowledgement check then sees a missing byte, never a wrong one.
  settings.c_iflag = IGNBRK | IGNPAR;
  settings.c_lflag = 0;
  // VMIN 0 with VTIME 10: a read returns as soon as one byte is there, or
  // with nothing after one second. That second bounds every wait for the
  // console, so a silent console costs a timeout, never a hang.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 10;
  return settings;
}

station_handle open_weatherstation(const char* device) {
  const int ws = open(device, O_RDWR | O_NOCTTY);
  if (ws < 0) exit_unable_to_open(device, errno);
  // Waits for as long as another process holds the line.
  if (flock(ws, LOCK_EX) < 0) exit_device_locked();
  const termios settings = line_settings();
  if (tcsetattr(ws, TCSANOW, &settings) < 0) exit_unable_to_initialize();
  tcflush(ws, TCIOFLUSH);
  // The console's interface draws its power from the modem lines and wants
  // DTR low and RTS high; the other lines are left as they are. A line that
  // cannot report its modem lines (a pseudo-terminal) is left alone.
  int lines = 0;
  if (ioctl(ws, TIOCMGET, &lines) == 0) {
    lines &= ~TIOCM_DTR;
    lines |= TIOCM_RTS;
    ioctl(ws, TIOCMSET, &lines);
  }
  return ws;
}

void close_weatherstation(station_handle ws) {
  close(ws);
}

void reset_06(station_handle ws) {
  for (int attempt = 0; attempt < reset_attempts; ++attempt) {
    int error = 0;
    if (reset_attempt(ws, &error)) return;
    if (const char* reason = line_gone(ws, error)) exit_line_gone(device_path(ws), reason);
    pause_microseconds(attempt * reset_backoff_step_us);
  }
  exit_could_not_reset();
}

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

void sleep_long(int seconds) {
  pause_microseconds(seconds * 1000000LL);
}

void sleep_short(int nanoseconds) {
  pause_microseconds(nanoseconds / 1000);
}

}  // namespace quorvel
