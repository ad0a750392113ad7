// The process's standard descriptors, and whole writes to a descriptor.
#pragma once

#include <string_view>

namespace quorvel::fs {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called
// first thing in main: a program started with one of them closed (2>&-)
// would otherwise give that number to the next file or socket it opens, and
// its messages would be written into it. Returns false when /dev/null cannot
// be opened.
bool open_standard_descriptors();

// Writes all of `data` to `fd`, through short writes and interruptions.
// Returns 0, or the errno of the write that failed (the callers name the
// file).
int write_all(int fd, std::string_view data);

}  // namespace quorvel::fs
