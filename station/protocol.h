// Byte rules of the console's command protocol: what the host sends and what
// it must hear back. Pure functions; the transactions in protocol.cpp build
// and check every byte with exactly these.
//
// A nibble address goes out as four bytes, most significant nibble first,
// each 0x82 + 4 * nibble, answered 16 * k + nibble (k = 0..3). A read then
// sends its length byte 0xC2 + 4 * N, answered 0x30 + N, and receives N data
// bytes and their sum modulo 256. A write sends one byte per value,
// encode constant + 4 * value, answered acknowledgement base + value.
//
//   read 2 bytes at 0x346:  82 8E 92 9A CA   answers 00 13 24 36 32
#pragma once

namespace quorvel {

// The open serial line: a file descriptor that also owns the device lock.
using station_handle = int;

// A time as the console stores it; year is 2000 plus the two stored digits.
struct station_timestamp {
  int minute;
  int hour;
  int day;
  int month;
  int year;
};

// The reset handshake before every transaction: the host sends
// reset_request until the console answers reset_answer.
inline constexpr unsigned char reset_request = 0x06;
inline constexpr unsigned char reset_answer = 0x02;

// Encode constants of write transactions.
inline constexpr unsigned char WRITE_NIBBLES = 0x42;  // one nibble per value
inline constexpr unsigned char SET_BIT = 0x12;        // value: the bit to set
inline constexpr unsigned char CLEAR_BIT = 0x32;      // value: the bit to clear

inline constexpr int max_read_bytes = 15;    // the length byte has a 4-bit count
inline constexpr int max_write_values = 80;  // size of the write data buffer
inline constexpr int transaction_attempts = 50;

// Fills the four address bytes, A3 (bits 15..12) first. Bits above 15 are ignored.
constexpr void address_encoder(int address_in, unsigned char* address_out) {
  for (int k = 0; k < 4; ++k) {
    const int nibble = (address_in >> (12 - 4 * k)) & 0xF;
    address_out[k] = static_cast<unsigned char>(0x82 + 4 * nibble);
  }
}

// Byte i = encode constant + 4 * value i, low 8 bits.
constexpr void data_encoder(int number, unsigned char encode_constant, const unsigned char* data_in,
                            unsigned char* data_out) {
  for (int i = 0; i < number; ++i) {
    data_out[i] = static_cast<unsigned char>(encode_constant + 4 * data_in[i]);
  }
}

// The read length byte for N bytes.
constexpr unsigned char numberof_encoder(int number) {
  return static_cast<unsigned char>((0xC2 + 4 * number) % 256);
}

// The acknowledgement expected for address byte `*byte` at position k (0..3).
constexpr unsigned char command_check0123(const unsigned char* byte, int k) {
  return static_cast<unsigned char>((16 * k + (*byte - 0x82) / 4) % 256);
}

// The acknowledgement expected for the length byte of an N-byte read.
constexpr unsigned char command_check4(int number) {
  return static_cast<unsigned char>((number + 0x30) % 256);
}

// Sum of N bytes modulo 256; 0 for N <= 0.
constexpr unsigned char data_checksum(const unsigned char* data, int number) {
  int sum = 0;
  for (int i = 0; i < number; ++i) sum += data[i];
  return static_cast<unsigned char>(sum % 256);
}

// The acknowledgement base of a write data byte.
constexpr unsigned char write_ack_base(unsigned char encode_constant) {
  switch (encode_constant) {
    case SET_BIT:
      return 0x04;
    case CLEAR_BIT:
      return 0x0C;
    default:
      return 0x10;  // WRITE_NIBBLES and anything else
  }
}

namespace protocol_vectors {
constexpr bool address_0x346() {
  unsigned char a[4] = {};
  address_encoder(0x346, a);
  return a[0] == 0x82 && a[1] == 0x8E && a[2] == 0x92 && a[3] == 0x9A &&
         command_check0123(&a[0], 0) == 0x00 && command_check0123(&a[1], 1) == 0x13 &&
         command_check0123(&a[2], 2) == 0x24 && command_check0123(&a[3], 3) == 0x36;
}
constexpr bool checksum_wraps() {
  const unsigned char d[3] = {0x80, 0x80, 0x05};
  return data_checksum(d, 3) == 0x05 && data_checksum(d, 0) == 0;
}
static_assert(address_0x346());
static_assert(checksum_wraps());
static_assert(numberof_encoder(2) == 0xCA && command_check4(2) == 0x32);
static_assert(numberof_encoder(1) == 0xC6 && numberof_encoder(15) == 0xFE);
static_assert(command_check4(15) == 0x3F);
}  // namespace protocol_vectors

}  // namespace quorvel
