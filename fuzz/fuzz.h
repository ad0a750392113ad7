// What the fuzz targets share: the check that ends a run with its cause, and
// the input read from its front.
#pragma once

#include <errno.h>  // program_invocation_short_name

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace quorvel::fuzz {

// Ends the run with "target: what" when `condition` fails, so that libFuzzer
// keeps the input.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::abort();
  }
}

// Takes the fuzz input from the front; past its end it gives zeros.
struct input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

}  // namespace quorvel::fuzz
