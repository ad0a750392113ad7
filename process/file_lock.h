// The lock that serialises the runs of the programs over a file they keep
// (the logger's spool, publish's state): an exclusive flock on a lock file
// of its own beside it, since a file that is replaced by rename cannot carry
// a lasting lock.
#pragma once

#include <chrono>
#include <string>

namespace quorvel {

// What acquire and open_regular_file return for a path that names something
// other than a regular file (a FIFO, a device); a directory gives EISDIR.
inline constexpr int not_a_regular_file = -1;

// The reason for a result of acquire or of the file operations that follow
// the same rules (logger/spool.h), as messages give it: "not a regular
// file", "a symbolic link, not followed", or the system's text.
std::string file_error_text(int error);

// A descriptor, or the error that kept it from opening.
struct opened_file {
  int fd = -1;
  int error = 0;
};

// Opens `path` with `flags` (a new file gets mode 0600), never through a
// symbolic link (ELOOP) nor blocking on a FIFO, and only as a regular file:
// EISDIR for a directory, not_a_regular_file for anything else, else the
// errno of the failing call.
opened_file open_regular_file(const std::string& path, int flags);

// Held from a successful acquire until the object goes.
class file_lock {
 public:
  file_lock() = default;
  ~file_lock();
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;

  // Opens the lock file at `lock_path`, creating it with mode 0600, never
  // through a symbolic link (ELOOP) and only as a regular file, then waits up
  // to `limit` for another holder: 0 when the lock is held, ETIMEDOUT after
  // the limit, else the errno of the failing call.
  int acquire(const std::string& lock_path, std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

}  // namespace quorvel
