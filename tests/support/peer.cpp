/*
 * Serves one client from a background thread, following a script. The constructor listens before
 * it starts the thread, so a client can connect as soon as it returns. serve() accepts and hands
 * converse() a plain or a TLS connection, two types with the same operations, so one template
 * drives both. What arrives gathers in received_, which the thread writes and finish() reads only
 * after joining it.
 */
#include "tests/support/peer.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "support/network.h"

namespace quorvel {

namespace {

using steady = std::chrono::steady_clock;

// Bounds of the peer's own, so that a faulty client cannot hang a test.
constexpr int silence_ms = 10'000;
constexpr auto longest_stream = std::chrono::seconds(20);

struct plain_connection {
  int fd;

  bool pending() const { return false; }
  long read(char* buffer, std::size_t size) { return ::recv(fd, buffer, size, 0); }
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  void end_writing() { ::shutdown(fd, SHUT_WR); }
};

struct tls_connection {
  int fd;
  SSL* ssl;

  // Bytes OpenSSL has already taken off the socket no longer show in poll(), so readable() asks
  // here first.
  bool pending() const { return SSL_pending(ssl) > 0; }
  long read(char* buffer, std::size_t size) {
    const int got = SSL_read(ssl, buffer, static_cast<int>(size));
    return got > 0 ? got : (SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  bool write(std::string_view bytes) {
    // SSL_write succeeds here only once all bytes are written, so no loop is needed; an empty
    // greeting is answered without it, since a zero-length SSL_write does not report success.
    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
  }
  void end_writing() { SSL_shutdown(ssl); }
};

// Waits up to `ms` for something to read; true when there is.
template <typename Connection>
bool readable(Connection& connection, int ms) {
  if (connection.pending()) return true;
  pollfd p{connection.fd, POLLIN, 0};
  // A hang-up or socket error also counts as readable; the read that follows then reports it.
  return ::poll(&p, 1, ms) > 0;
}

struct ssl_context_deleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct ssl_deleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

peer_script answering(std::size_t after, std::string answer, std::string greeting) {
  peer_script script;
  script.greeting = std::move(greeting);
  script.answer = std::move(answer);
  script.answer_after = after;
  return script;
}

// The client is still accepted, and over TLS the handshake completed, so finish() gives an empty
// string rather than nothing.
peer_script hanging_up() {
  peer_script script;
  script.hang_up_at_once = true;
  return script;
}

tcp_peer::tcp_peer(peer_script script, std::optional<tls_identity> tls)
    : script_(std::move(script)), tls_(std::move(tls)), listener_(bound_socket(&port_)) {
  if (::listen(listener_, 4) != 0) throw std::runtime_error("listen");
  thread_ = std::thread([this] { serve(); });
}

tcp_peer::~tcp_peer() {
  finish();
}

std::optional<std::string> tcp_peer::finish() {
  // The thread uses the listener and received_, so the join precedes closing the one and reading
  // the other. A repeated call, such as the destructor's, skips both steps.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  return received_;
}

void tcp_peer::serve() {
  // A client that has gone makes a write fail, not end the test binary.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  for (;;) {
    const bool stopping = stop_;  // read before polling: a client that came first is seen
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, stopping ? 0 : 20) > 0) break;
    if (stopping) return;
  }
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Bounds the calls no poll() precedes, such as the TLS handshake and writes to a client that
  // stopped reading.
  const timeval bound{silence_ms / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);

  if (!tls_) {
    // Set before conversing: converse() dereferences it, and a client that sends nothing must
    // differ from none at all.
    received_ = std::string();
    plain_connection connection{fd};
    if (!script_.hang_up_at_once) converse(connection);
    ::close(fd);
    return;
  }
  const std::unique_ptr<SSL_CTX, ssl_context_deleter> context(SSL_CTX_new(TLS_server_method()));
  const bool loaded =
      context && SSL_CTX_use_certificate_chain_file(context.get(), tls_->cert.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(context.get(), tls_->key.c_str(), SSL_FILETYPE_PEM) == 1;
  const std::unique_ptr<SSL, ssl_deleter> ssl(loaded ? SSL_new(context.get()) : nullptr);
  if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
    received_ = std::string();
    tls_connection connection{fd, ssl.get()};
    if (!script_.hang_up_at_once) converse(connection);
  }
  ERR_clear_error();
  ::close(fd);
}

template <typename Connection>
void tcp_peer::converse(Connection& connection) {
  if (!connection.write(script_.greeting)) return;
  const auto due = [&] {
    // The whole of received_ is searched, so a marker split over two reads is found. With
    // `answer_at` empty and `answer_after` 0, the answer is due before any read.
    return script_.answer_at.empty() ? received_->size() >= script_.answer_after
                                     : received_->find(script_.answer_at) != std::string::npos;
  };
  bool answering = false;
  std::size_t answered = 0;  // bytes of the answer sent
  bool done = !script_.answer.has_value();
  for (;;) {
    if (!done && !answering && due()) answering = true;
    if (answering && !done) {
      const std::string& answer = *script_.answer;
      // A 5-byte answer with trickle_ms 20 takes five passes, the poll below making the gaps;
      // input from the client cuts a gap short.
      const std::size_t step = script_.trickle_ms > 0 ? 1 : answer.size();
      if (!connection.write(std::string_view(answer).substr(answered, step))) return;
      answered += std::min(step, answer.size() - answered);
      if (answered == answer.size()) {
        done = true;
        // Tested first, so an endless script ignores `after`.
        if (script_.endless) break;
        if (script_.after == after_answer::hang_up) return;
        if (script_.after == after_answer::end_writing) connection.end_writing();
      }
    }
    const bool trickling = answering && !done;
    if (!readable(connection, trickling ? script_.trickle_ms : silence_ms)) {
      // While trickling, a timeout is just the gap before the next byte; otherwise it means 10 s
      // of silence and ends the conversation.
      if (trickling) continue;
      return;
    }
    char buffer[4096];
    const long got = connection.read(buffer, sizeof buffer);
    if (got <= 0) return;
    received_->append(buffer, static_cast<std::size_t>(got));
  }
  // Endless: more of the same until the client goes or the peer's own bound.
  const std::string more(16 * 1024, 'x');
  const auto end = steady::now() + longest_stream;
  while (steady::now() < end && connection.write(more)) {
  }
}

}  // namespace quorvel
