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
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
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

// Every message that a broker on 127.0.0.1:`port` passes on, from the
// moment the subscription is in place (the retained ones first) until the
// object goes, collected by the library's own thread; for a test that
// watches a service while it runs.
class subscription {
 public:
  struct message {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::chrono::steady_clock::time_point at;
  };

  // Throws std::runtime_error when the subscription is not in place within 10 s.
  explicit subscription(int port) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<subscription*>(self);
      const std::lock_guard<std::mutex> hold(s->mutex_);
      s->messages_.push_back({m->topic,
                              std::string(static_cast<const char*>(m->payload),
                                          static_cast<std::size_t>(m->payloadlen)),
                              m->retain, std::chrono::steady_clock::now()});
      s->changed_.notify_all();
    });
    mosquitto_connect_callback_set(client_, [](mosquitto* client, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(client, nullptr, "#", 1);
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<subscription*>(self);
      const std::lock_guard<std::mutex> hold(s->mutex_);
      s->subscribed_ = true;
      s->changed_.notify_all();
    });
    if (mosquitto_connect(client_, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
      end();
      throw std::runtime_error("cannot subscribe at 127.0.0.1:" + std::to_string(port));
    }
    std::unique_lock<std::mutex> hold(mutex_);
    if (!changed_.wait_for(hold, std::chrono::seconds(10), [&] { return subscribed_; })) {
      hold.unlock();
      end();
      throw std::runtime_error("no subscription at 127.0.0.1:" + std::to_string(port));
    }
  }
  ~subscription() { end(); }
  subscription(const subscription&) = delete;
  subscription& operator=(const subscription&) = delete;

  std::vector<message> messages() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
  }

  // The messages on `topic`, in the order they came.
  std::vector<message> on(const std::string& topic) const {
    std::vector<message> found;
    for (message& m : messages()) {
      if (m.topic == topic) found.push_back(std::move(m));
    }
    return found;
  }

  // Waits at most `limit` until `count` messages on `topic` have come; true
  // when they have.
  bool wait_for_count(const std::string& topic, std::size_t count,
                      std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] {
      return static_cast<std::size_t>(
                 std::count_if(messages_.begin(), messages_.end(),
                               [&](const message& m) { return m.topic == topic; })) >= count;
    });
  }

  // Waits at most `limit` until a message on `topic` has come, at `since`
  // or later, whose payload is `payload` (empty: any); true when one has.
  bool wait_for(const std::string& topic, const std::string& payload,
                std::chrono::milliseconds limit, std::chrono::steady_clock::time_point since = {}) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] {
      return std::any_of(messages_.begin(), messages_.end(), [&](const message& m) {
        return m.topic == topic && (payload.empty() || m.payload == payload) && m.at >= since;
      });
    });
  }

 private:
  void end() {
    if (client_ == nullptr) return;
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    client_ = nullptr;
    mosquitto_lib_cleanup();
  }

  mosquitto* client_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<message> messages_;
  bool subscribed_ = false;
};

// The message on `topic`; null when none came.
inline const received* on_topic(const std::vector<received>& got, const std::string& topic) {
  const auto found =
      std::find_if(got.begin(), got.end(), [&](const received& r) { return r.topic == topic; });
  return found != got.end() ? &*found : nullptr;
}

}  // namespace quorvel
