// A mosquitto broker of the test's own: started directly on a free port of
// 127.0.0.1 with a configuration in a temporary directory, and stopped (its
// own PID only) when the object goes; and a subscriber that collects what it
// holds.
#pragma once

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/network.h"
#include "tests/support/test.h"

namespace quorvel {

inline constexpr const char* mosquitto_program = "/usr/sbin/mosquitto";

// Whether something accepts connections on 127.0.0.1:`port` right now.
inline bool accepts_connections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback_address(static_cast<unsigned>(port));
  const bool connected =
      fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return connected;
}

class mosquitto_broker {
 public:
  // `general` goes before the listener (allow_anonymous, password_file,
  // acl_file), `listener` after it (cafile, certfile, require_certificate).
  // The broker listens on 127.0.0.1 by number: no name is looked up.
  // Throws std::runtime_error when the broker does not start.
  explicit mosquitto_broker(const std::string& general = "allow_anonymous true\n",
                            const std::string& listener = "") {
    // The port may be taken between the probe and the broker's bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = static_cast<int>(refusing_port().port());  // free a moment ago
      const std::filesystem::path config = dir_ / "mosquitto.conf";
      // Run as root, the broker would switch to the user mosquitto, who
      // cannot read this directory: it stays the user that runs the test.
      const passwd* user = getpwuid(getuid());
      write_file(config, "persistence false\nlog_dest stderr\nlog_type all\nuser " +
                             std::string(user != nullptr ? user->pw_name : "root") + "\n" +
                             general + "listener " + std::to_string(port_) + " 127.0.0.1\n" +
                             listener);
      child_setup setup;
      setup.out = {dir_ / "log"};
      setup.err = {dir_ / "log"};
      process_ = std::make_unique<child_process>(
          std::vector<std::string>{mosquitto_program, "-c", config.string()}, setup);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (process_->running() && std::chrono::steady_clock::now() < deadline) {
        if (accepts_connections(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      process_.reset();
    }
    throw std::runtime_error("mosquitto did not start; its log: " + log());
  }

  ~mosquitto_broker() {
    if (!process_) return;
    process_->send(SIGCONT);
    process_->send(SIGTERM);
    process_->wait(std::chrono::seconds(10));  // then killed
  }
  mosquitto_broker(const mosquitto_broker&) = delete;
  mosquitto_broker& operator=(const mosquitto_broker&) = delete;

  int port() const { return port_; }
  std::string log() const { return read_file(dir_ / "log"); }

  // Stops and resumes the broker: stopped, the kernel still completes every
  // connect to it, and nothing answers. pause() returns once every thread
  // of it has stopped, so that none can still answer what is sent next;
  // false when they have not within 5 s.
  [[nodiscard]] bool pause() { return stop_process(process_->pid(), std::chrono::seconds(5)); }
  void resume() { process_->send(SIGCONT); }

 private:
  temp_dir dir_{"quorvel-broker"};
  int port_ = 0;
  std::unique_ptr<child_process> process_;
};

// A subscriber of the test's own, to see what a broker holds.

struct received {
  std::string topic;
  std::string payload;
  int qos = -1;
  bool retained = false;
};

struct subscriber_login {
  std::string user{}, password{};
  std::string ca{}, cert{}, key{};
};

// Subscribes to every topic of the broker on 127.0.0.1:`port` and collects
// what arrives until `count` messages have come (and a moment more, to see
// one too many) or 10 s have passed. A fresh subscription gets exactly the
// retained messages.
inline std::vector<received> messages_of(int port, std::size_t count,
                                         const subscriber_login& login = {}) {
  struct collected {
    std::vector<received> messages;
    bool subscribed = false;
  } got;
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new(nullptr, true, &got);
  if (!login.user.empty()) mosquitto_username_pw_set(m, login.user.c_str(), login.password.c_str());
  if (!login.ca.empty()) {
    mosquitto_tls_set(m, login.ca.c_str(), nullptr,
                      login.cert.empty() ? nullptr : login.cert.c_str(),
                      login.key.empty() ? nullptr : login.key.c_str(), nullptr);
  }
  mosquitto_message_callback_set(m, [](mosquitto*, void* user, const mosquitto_message* message) {
    static_cast<collected*>(user)->messages.push_back(
        {message->topic,
         std::string(static_cast<const char*>(message->payload),
                     static_cast<std::size_t>(message->payloadlen)),
         message->qos, message->retain});
  });
  mosquitto_connect_callback_set(m, [](mosquitto* client, void* user, int rc) {
    if (rc == 0) static_cast<collected*>(user)->subscribed = true;
    if (rc == 0) mosquitto_subscribe(client, nullptr, "#", 2);
  });
  EXPECT_EQ(mosquitto_connect(m, "127.0.0.1", port, 10), MOSQ_ERR_SUCCESS);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto quiet_until = std::chrono::steady_clock::time_point::max();
  while (std::chrono::steady_clock::now() < std::min(deadline, quiet_until)) {
    if (mosquitto_loop(m, 50, 1) != MOSQ_ERR_SUCCESS) break;
    if (got.messages.size() >= count &&
        quiet_until == std::chrono::steady_clock::time_point::max()) {
      quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    }
  }
  EXPECT_TRUE(got.subscribed);
  mosquitto_disconnect(m);
  mosquitto_destroy(m);
  mosquitto_lib_cleanup();
  return got.messages;
}

// The message on `topic`; null when none came.
inline const received* on_topic(const std::vector<received>& got, const std::string& topic) {
  const auto found =
      std::find_if(got.begin(), got.end(), [&](const received& r) { return r.topic == topic; });
  return found != got.end() ? &*found : nullptr;
}

}  // namespace quorvel
