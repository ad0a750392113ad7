// The calling pattern shared by every reader and writer of station memory:
// one read_safe / write_safe with the exact count, and the fatal exit when it
// does not move that count.
#pragma once

#include "station/memory_map.h"
#include "station/protocol.h"

namespace quorvel {

// Reads `bytes` bytes at `address` into `data`, or ends the process through
// read_error_exit.
void read_or_exit(station_handle ws, int address, int bytes, unsigned char* data);

// Reads a region as the memory map says it is fetched.
inline void read_or_exit(station_handle ws, const memory_map::region& r, unsigned char* data) {
  read_or_exit(ws, r.address, r.read_bytes, data);
}

// How one read attempt ended.
enum class read_outcome {
  read,              // the data and a matching sum
  failed,            // anything else that changed nothing in the console
  may_have_written,  // the console may have taken the read for a write (below)
};

// One read attempt, as read_data makes it (read_data gives `number` for
// `read` and -1 otherwise). After the length byte, an answer other than the
// read's, or the read's followed by fewer bytes than it announces, is what a
// console gives that took the length byte for a write and stored a value at
// `address`: may_have_written. Any other answer is followed by the bytes of
// the read it answers, M + 1 after 0x30 + M, N + 1 after anything else; the
// attempt waits for them, so that only a console that fell silent counts.
read_outcome read_attempt(station_handle ws, int address, int number, unsigned char* readdata,
                          unsigned char* commanddata);

// The reset handshake as reset_06 makes it (and like it, it ends the process
// when the console never answers). True when an attempt that failed last
// heard what a console answers that took the 0x06 for a write: a console
// left halfway through a command by the attempt before it may have stored
// a value at that command's address. `retries` (may be null) is raised by
// one for each attempt that failed.
bool reset_heard_write(station_handle ws, int* retries = nullptr);

// Reads a region as the memory map says it is fetched, with up to 50
// attempts, each after a reset handshake, as read_safe: `read` once one
// succeeds, or `may_have_written` as soon as one ends so, or the handshake
// after a failed one heard a write (reset_heard_write), without another
// attempt (which would read what the console may have changed). Ends the
// process through read_error_exit when all 50 fail. `retries` (may be
// null) is raised by one for each handshake and each read attempt that
// failed.
read_outcome read_unless_written(station_handle ws, const memory_map::region& r,
                                 unsigned char* data, int* retries = nullptr);

// Writes `count` values at `address` with an encode constant, or ends the
// process through write_error_exit.
void write_or_exit(station_handle ws, int address, int count, unsigned char encode_constant,
                   const unsigned char* values);

}  // namespace quorvel
