// The ends of the process that the serial line can cause. Together with
// read_error_exit and write_error_exit (station.h) they are the library's only
// exits; each prints its fixed text and ends with status 1.
#pragma once

#include <string>

namespace quorvel {

// "\nUnable to open serial device <device>\n" on standard output, then
// unable_to_open_reason on standard error. `error` is the errno of the open.
[[noreturn]] void exit_unable_to_open(const char* device, int error);

// Why `device` did not open, for a person: "<device>: <system's text>\n",
// for a dangling symbolic link naming where it points. For a permission
// error on a device that its group may read and write, a second line with
// the hint to put the user into that group, named from the device:
// "Add the user U to the group G, which may use <device>: usermod -aG G U,
// then log in again or restart the service\n". No hint when the process is
// in that group already.
std::string unable_to_open_reason(const char* device, int error);

// "\nSerial device is locked by other program\n" through perror.
[[noreturn]] void exit_device_locked();

// "Unable to initialize serial device" on standard output, no line end.
[[noreturn]] void exit_unable_to_initialize();

// "\nCould not reset\n" on standard error.
[[noreturn]] void exit_could_not_reset();

// "\nSerial device <device> is gone: <reason>\n" on standard error, for a
// line that can carry nothing more.
[[noreturn]] void exit_line_gone(const std::string& device, const char* reason);

}  // namespace quorvel
