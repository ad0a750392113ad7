#include "fs/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "fs/files.h"

namespace quorvel::fs {

maybe_failure file_lock::acquire(const std::string& lock_path, std::chrono::milliseconds limit) {
  outcome<unique_fd> file = open_regular_file(lock_path, O_RDWR | O_CREAT, links::refuse);
  if (!file) return file.failed;
  // Polled, so that a holder that is stopped or stuck cannot keep this run
  // waiting beyond its own limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::flock(file.value.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return file_failure(lock_path, errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      const long long seconds = (limit.count() + 999) / 1000;
      return failure{ETIMEDOUT, lock_path + ": held by another run for over " +
                                    std::to_string(seconds) + " s"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fd_ = std::move(file.value);
  return std::nullopt;
}

}  // namespace quorvel::fs
