#include "station/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "station/station.h"

namespace quorvel {
namespace {

// Every fatal end reports failure to whatever started the process.
constexpr int fatal_status = 1;

constexpr const char* unable_to_open_format = "\nUnable to open serial device %s\n";
constexpr const char* device_locked_text = "\nSerial device is locked by other program\n";
constexpr const char* unable_to_initialize_text = "Unable to initialize serial device";
constexpr const char* could_not_reset_text = "\nCould not reset\n";
constexpr const char* read_safe_text = "read_safe() error";
constexpr const char* write_safe_text = "write_safe() error";

// perror reports the error of the call that failed last; nothing may run in
// between that could replace it.
[[noreturn]] void perror_exit(const char* text) {
  perror(text);
  exit(fatal_status);
}

}  // namespace

void exit_unable_to_open(const char* device) {
  printf(unable_to_open_format, device);
  exit(fatal_status);  // exit() flushes standard output
}

void exit_device_locked() {
  perror_exit(device_locked_text);
}

void exit_unable_to_initialize() {
  fputs(unable_to_initialize_text, stdout);
  exit(fatal_status);
}

void exit_could_not_reset() {
  fputs(could_not_reset_text, stderr);
  exit(fatal_status);
}

void read_error_exit() {
  perror_exit(read_safe_text);
}

void write_error_exit() {
  perror_exit(write_safe_text);
}

}  // namespace quorvel
