// A server on 127.0.0.1 for the tests of the network clients: it serves one
// connection from a thread of its own, over plain TCP or over TLS, follows a
// script (a greeting, an answer once enough has arrived, an answer that
// trickles or never ends, a hang-up) and records every byte that arrives.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace quorvel {

// What the peer does once its answer is out: stop writing (the client reads
// the end), stay open and silent (a server that hangs part way), or close the
// connection at once (a write of the client then fails).
enum class after_answer { end_writing, stay_silent, hang_up };

// What the peer does with the one connection it serves.
struct peer_script {
  std::string greeting;               // sent right after accepting
  std::optional<std::string> answer;  // sent once `answer_after` bytes have arrived,
  std::size_t answer_after = 0;       // or once what arrived holds `answer_at`;
  std::string answer_at;              // then the peer does `after`
  after_answer after = after_answer::end_writing;
  bool hang_up_at_once = false;  // close right after accepting
  int trickle_ms = 0;            // > 0: the answer goes one byte at a time, this far apart
  bool endless = false;          // after the answer, send on until the client goes
};

peer_script answering(std::size_t after, std::string answer, std::string greeting = "");
peer_script hanging_up();

// A certificate and its key for the peer's side of TLS.
struct tls_identity {
  std::filesystem::path cert;
  std::filesystem::path key;
};

class tcp_peer {
 public:
  // With `tls`, the connection is TLS and what it records is the plain text.
  explicit tcp_peer(peer_script script = {}, std::optional<tls_identity> tls = std::nullopt);
  ~tcp_peer();
  tcp_peer(const tcp_peer&) = delete;
  tcp_peer& operator=(const tcp_peer&) = delete;

  int port() const { return static_cast<int>(port_); }  // also after finish()

  // Waits for the served connection to end. What arrived, or nothing when
  // no client connected (or, with TLS, none finished the handshake).
  std::optional<std::string> finish();

 private:
  void serve();
  template <typename Connection>
  void converse(Connection& connection);

  peer_script script_;
  std::optional<tls_identity> tls_;
  unsigned port_ = 0;  // before listener_: set while listener_ is made
  int listener_;
  std::atomic<bool> stop_{false};
  std::optional<std::string> received_;
  std::thread thread_;
};

}  // namespace quorvel
