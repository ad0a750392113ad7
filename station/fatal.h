// The ends of the process that the serial line can cause. Together with
// read_error_exit and write_error_exit (station.h) they are the library's only
// exits; each prints its fixed text and ends with status 1.
#pragma once

namespace quorvel {

// "\nUnable to open serial device <device>\n" on standard output.
[[noreturn]] void exit_unable_to_open(const char* device);

// "\nSerial device is locked by other program\n" through perror.
[[noreturn]] void exit_device_locked();

// "Unable to initialize serial device" on standard output, no line end.
[[noreturn]] void exit_unable_to_initialize();

// "\nCould not reset\n" on standard error.
[[noreturn]] void exit_could_not_reset();

}  // namespace quorvel
