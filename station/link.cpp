// The serial line to the console: open, lock, configure and the reset
// handshake. With station/device.cpp, which moves the bytes of
// a transaction, the only files of the library that talk to the terminal
// interface.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "station/access.h"
#include "station/device.h"
#include "station/fatal.h"
#include "station/line_settings.h"
#include "station/sleep.h"
#include "station/station.h"

namespace quorvel {
namespace {

// The back-off grows by 50 ms after each failed handshake; at 100 attempts
// it would have reached 5 s, and the console is taken to be gone.
constexpr int reset_attempts = 100;
constexpr long long reset_backoff_step_us = 50000;

// A console halfway through a command (its four address bytes taken, its
// next byte awaited) takes a 0x06 with bit 6 flipped, 0x46, for the write of
// the nibble 1, and with bit 4 flipped, 0x16, for setting bit 1: it stores
// that at the command's address and answers as a write does.
constexpr bool answer_to_a_flipped_request(unsigned char byte) {
  return byte == 0x11 || byte == 0x05;
}

// One handshake attempt: a 0x06 out, then bytes in until a 0x02 (success) or
// a silent second (failure). Anything else the console sends is dropped.
// `error` gets the errno of a write or read that failed, else 0;
// *heard_write tells whether an attempt that failed heard a write's answer
// to a flipped 0x06 (the console then sends no 0x02).
bool reset_attempt(station_handle ws, int* error, bool* heard_write) {
  *error = 0;
  // A late 0x02 from an earlier exchange must not pass for this answer.
  discard_input(ws);
  if (write_device(ws, &reset_request, 1) < 0) *error = errno;
  bool heard = false;
  for (;;) {
    unsigned char byte = 0;
    const int n = read_device(ws, &byte, 1);
    if (n < 0) *error = errno;
    if (n != 1) {
      *heard_write = *heard_write || heard;
      return false;
    }
    if (byte == reset_answer) return true;
    heard = heard || answer_to_a_flipped_request(byte);
  }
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
  // IGNBRK drops a break (a frame of zero bits). IGNPAR takes effect only
  // with INPCK, which stays off: a byte whose stop bit noise turned to zero
  // is passed on as it arrived, so the protocol sees a wrong byte where
  // there was one, not a silence. INPCK would drop it, and turn every such
  // byte into a line timeout, an answer to a write among them.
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

bool reset_heard_write(station_handle ws, int* retries) {
  bool heard_write = false;
  for (int attempt = 0; attempt < reset_attempts; ++attempt) {
    int error = 0;
    if (reset_attempt(ws, &error, &heard_write)) return heard_write;
    if (retries != nullptr) ++*retries;
    if (const char* reason = line_gone(ws, error)) exit_line_gone(device_path(ws), reason);
    pause_microseconds(attempt * reset_backoff_step_us);
  }
  exit_could_not_reset();
}

void reset_06(station_handle ws) {
  reset_heard_write(ws);
}

}  // namespace quorvel
