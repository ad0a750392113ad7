// Read and write transactions on the line, the retry rule around them and
// the one-shot link check. Every byte is built and checked with the rules of
// protocol.h and moved alone through write_device / read_device.
#include "station/access.h"
#include "station/station.h"

namespace quorvel {
namespace {

constexpr unsigned char reset_request = 0x06;
constexpr unsigned char reset_answer = 0x02;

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

int read_data(station_handle ws, int address, int number, unsigned char* readdata,
              unsigned char* commanddata) {
  address_encoder(address, commanddata);
  commanddata[4] = numberof_encoder(number);
  if (!send_address(ws, commanddata)) return -1;
  if (!exchange(ws, commanddata[4], command_check4(number))) return -1;
  for (int i = 0; i < number; ++i) {
    if (read_device(ws, &readdata[i], 1) != 1) return -1;
  }
  unsigned char checksum = 0;
  if (read_device(ws, &checksum, 1) != 1) return -1;
  return checksum == data_checksum(readdata, number) ? number : -1;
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
