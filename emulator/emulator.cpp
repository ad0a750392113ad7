/*
 * Shares one console between the callers' threads and the line's serving thread. Each call takes
 * mutex_ and passes on to console_, and the two callbacks given to line_ take the same mutex as
 * bytes come in and go out. Getters return copies made under the lock, so a result stays valid
 * after it is released.
 */
#include "emulator/emulator.h"

namespace quorvel::emulator {

// line_ is built last and starts its thread in its own constructor, so a callback may run before
// this one returns. The callbacks touch only mutex_ and console_, which exist by then.
station::station()
    : line_({.answer =
                 [this](unsigned char byte, std::vector<unsigned char>& out) {
                   std::lock_guard<std::mutex> lock(mutex_);
                   // The lock covers working out the answers, not sending them, so a paced byte
                   // does not hold up other calls.
                   console_.receive(byte, out);
                 },
             .sending =
                 [this](unsigned char byte) {
                   std::lock_guard<std::mutex> lock(mutex_);
                   // Runs just before the byte is written, under the line's write lock, so sent()
                   // keeps the order of the line.
                   console_.note_sent(byte);
                 }}) {}

void station::poke_nibbles(int address, const std::vector<unsigned char>& nibbles) {
  std::lock_guard<std::mutex> lock(mutex_);
  console_.poke_nibbles(address, nibbles);
}

void station::poke_bytes(int address, const std::vector<unsigned char>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  console_.poke_bytes(address, bytes);
}

std::vector<unsigned char> station::peek_nibbles(int address, int count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_.peek_nibbles(address, count);
}

std::vector<unsigned char> station::peek_bytes(int address, int count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_.peek_bytes(address, count);
}

void station::queue_reads(int address, const std::vector<std::vector<unsigned char>>& contents) {
  std::lock_guard<std::mutex> lock(mutex_);
  console_.queue_reads(address, contents);
}

void station::set_faults(const faults& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  console_.set_faults(f);
}

faults station::get_faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_.get_faults();
}

fault_counts station::injected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_.injected();
}

std::vector<unsigned char> station::feed(const std::vector<unsigned char>& bytes) {
  // One lock for the whole run keeps bytes from the line from landing in between; both drive the
  // same protocol state.
  std::lock_guard<std::mutex> lock(mutex_);
  return console_.feed(bytes);
}

std::vector<event> station::transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_.transcript();
}

std::vector<transaction> station::transactions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_.transactions();
}

int station::handshakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_.handshakes();
}

std::vector<unsigned char> station::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_.received();
}

std::vector<unsigned char> station::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_.sent();
}

void station::clear_transcript() {
  std::lock_guard<std::mutex> lock(mutex_);
  console_.clear_transcript();
}

}  // namespace quorvel::emulator
