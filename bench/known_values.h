// The console memory that the benchmark, the soak and the bit-noise runs
// read: every region the logger reads, filled with valid values (a valid wind
// sample, known digits everywhere, a dew point that agrees with the outdoor
// temperature and humidity), and the row they make. No data byte lies in
// 0x30..0x3F, where the acknowledgements of the read lengths are, so that
// the soak can find every read answer in what the console sent.
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

// Every region the logger reads, in its order: where, and the bytes stored.
struct region_bytes {
  int address;
  std::vector<unsigned char> bytes;
};
const std::vector<region_bytes>& current_value_regions();

// Columns 4 to 18 of that memory as the logger writes them (one decimal).
const std::vector<std::string>& expected_columns();

}  // namespace quorvel::bench
