// Read and write transactions on the line, the retry rule around them and
// the one-shot link check. Every byte is built and checked with the rules of
// protocol.h and moved alone through write_device / read_device.
#include <algorithm>

#include "station/access.h"
#include "station/device.h"
#include "station/station.h"

namespace quorvel {
namespace {

// A console answers at once: the answer to the length byte, and each byte of
// a read after it, comes within a few byte times (12 at 2400 baud). A byte
// that noise makes on the silent line comes at any time.
constexpr int prompt_ms = 50;

// What a console answers a write with: 0x10 + v for a nibble, 0x04 + v and
// 0x0C + v for a bit; or such a byte with one bit flipped on its way.
constexpr bool write_answer(unsigned char answer) {
  for (int a = 0x04; a <= 0x1F; ++a) {
    const unsigned diff = static_cast<unsigned>(answer ^ a);
    if ((diff & (diff - 1)) == 0) return true;
  }
  return false;
}
static_assert(write_answer(0x12) && write_answer(0x32) && write_answer(0x33) &&
              !write_answer(0xFF) && !write_answer(0x7F) && !write_answer(0xB2));

// Sends one command byte and checks the console's answer to it. Fails on a
// short write, a missing answer (the line's one-second timeout) or a wrong one.
bool exchange(station_handle ws, unsigned char byte, unsigned char expected) {
  if (write_device(ws, &byte, 1) != 1) return false;
  unsigned char answer = 0;
  if (read_device(ws, &answer, 1) != 1) return false;
  return answer == expected;
}

bool send_address(station_handle ws, const unsigned char* address_bytes) {
  for (int k = 0; k < 4; ++k) {
    if (!exchange(ws, address_bytes[k], command_check0123(&address_bytes[k], k))) return false;
  }
  return true;
}

}  // namespace

read_outcome read_attempt(station_handle ws, int address, int number, unsigned char* readdata,
                          unsigned char* commanddata) {
  address_encoder(address, commanddata);
  commanddata[4] = numberof_encoder(number);
  if (!send_address(ws, commanddata)) return read_outcome::failed;
  if (write_device(ws, &commanddata[4], 1) != 1) return read_outcome::failed;
  // A console that took the length byte for a write (one flipped bit makes
  // 0xC2 + 4N the write of the value N) has stored it at `address`, and then
  // answers as a write does and waits, silent, for the next value. One that
  // read sends its data and their sum right after its answer.
  unsigned char answer = 0;
  bool prompt = read_device_within(ws, &answer, 1, prompt_ms) == 1;
  // No answer at all: the console took the byte for no command and lost step.
  if (!prompt && read_device(ws, &answer, 1) != 1) return read_outcome::failed;
  if (answer == command_check4(number)) {
    for (int i = 0; i < number; ++i) {
      if (read_device(ws, &readdata[i], 1) == 1) continue;
      // Silence right after the answer: a write's answer, damaged into the
      // read's on the way back. A read's byte lost later changes nothing.
      return i == 0 ? read_outcome::may_have_written : read_outcome::failed;
    }
    unsigned char checksum = 0;
    if (read_device(ws, &checksum, 1) != 1) return read_outcome::failed;
    return checksum == data_checksum(readdata, number) ? read_outcome::read : read_outcome::failed;
  }
  // Another answer, when it came at once or is one a write gives: the
  // console's, damaged or not, or noise just before it. A read's answer 0x30
  // + M is followed by M + 1 bytes, one damaged from 0x30 + N by N + 1: at
  // least the fewer of the two; any other by N + 1 when the console read.
  // Fewer, each at once, and the console may have written. A late byte
  // of any other value is the line's noise, after a console that fell silent.
  if (!prompt && !write_answer(answer)) return read_outcome::failed;
  int following = number + 1;
  if (answer > command_check4(0) && answer <= command_check4(max_read_bytes)) {
    following = std::min(following, answer - command_check4(0) + 1);
  }
  for (int i = 0; i < following; ++i) {
    unsigned char byte = 0;
    if (read_device_within(ws, &byte, 1, prompt_ms) != 1) return read_outcome::may_have_written;
  }
  return read_outcome::failed;
}

int read_data(station_handle ws, int address, int number, unsigned char* readdata,
              unsigned char* commanddata) {
  return read_attempt(ws, address, number, readdata, commanddata) == read_outcome::read ? number
                                                                                        : -1;
}

int write_data(station_handle ws, int address, int number, unsigned char encode_constant,
               const unsigned char* writedata, unsigned char* commanddata) {
  address_encoder(address, commanddata);
  // More values than the data buffer holds would overrun it; nothing is sent.
  if (number > max_write_values) return -1;
  unsigned char encoded[max_write_values];
  if (number > 0) data_encoder(number, encode_constant, writedata, encoded);
  const unsigned char ack_base = write_ack_base(encode_constant);
  if (!send_address(ws, commanddata)) return -1;
  for (int i = 0; i < number; ++i) {
    if (!exchange(ws, encoded[i], static_cast<unsigned char>(ack_base + writedata[i]))) return -1;
    commanddata[4 + i] = encoded[i];
  }
  return number > 0 ? number : 0;
}

int read_safe(station_handle ws, int address, int number, unsigned char* readdata,
              unsigned char* commanddata) {
  for (int attempt = 0; attempt < transaction_attempts; ++attempt) {
    reset_06(ws);
    if (read_data(ws, address, number, readdata, commanddata) == number) return number;
  }
  return -1;
}

int write_safe(station_handle ws, int address, int number, unsigned char encode_constant,
               const unsigned char* writedata, unsigned char* commanddata) {
  for (int attempt = 0; attempt < transaction_attempts; ++attempt) {
    reset_06(ws);
    if (write_data(ws, address, number, encode_constant, writedata, commanddata) == number) {
      return number;
    }
  }
  return -1;
}

int initialize(station_handle ws) {
  // Four rounds of 0x06 (the second sends two); only the last answer counts.
  // What the earlier ones brought back is not looked at.
  constexpr int sends_per_round[] = {1, 2, 1, 1};
  unsigned char answer = 0;
  for (const int sends : sends_per_round) {
    for (int s = 0; s < sends; ++s) write_device(ws, &reset_request, 1);
    if (read_device(ws, &answer, 1) != 1) return 0;
  }
  return answer == reset_answer ? 1 : 0;
}

read_outcome read_unless_written(station_handle ws, const memory_map::region& r,
                                 unsigned char* data, int* retries) {
  unsigned char command[5];
  for (int attempt = 0; attempt < transaction_attempts; ++attempt) {
    // Before the first attempt the console has finished its last command.
    if (reset_heard_write(ws, retries) && attempt > 0) return read_outcome::may_have_written;
    const read_outcome outcome = read_attempt(ws, r.address, r.read_bytes, data, command);
    if (outcome != read_outcome::failed) return outcome;
    if (retries != nullptr) ++*retries;
  }
  read_error_exit();
}

void read_or_exit(station_handle ws, int address, int bytes, unsigned char* data) {
  unsigned char command[5];
  if (read_safe(ws, address, bytes, data, command) != bytes) read_error_exit();
}

void write_or_exit(station_handle ws, int address, int count, unsigned char encode_constant,
                   const unsigned char* values) {
  unsigned char command[4 + max_write_values];
  if (write_safe(ws, address, count, encode_constant, values, command) != count) {
    write_error_exit();
  }
}

}  // namespace quorvel
