// The process's standard descriptors.
#pragma once

namespace quorvel {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called
// first thing in main: a program started with one of them closed (2>&-)
// would otherwise give that number to the next file or socket it opens, and
// its messages would be written into it. Returns false when /dev/null cannot
// be opened.
bool open_standard_descriptors();

}  // namespace quorvel
