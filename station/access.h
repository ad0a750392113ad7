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

// Writes `count` values at `address` with an encode constant, or ends the
// process through write_error_exit.
void write_or_exit(station_handle ws, int address, int count, unsigned char encode_constant,
                   const unsigned char* values);

}  // namespace quorvel
