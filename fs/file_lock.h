// The lock that serialises the runs of the programs over a file they keep
// (the logger's spool, publish's state): an exclusive flock on a lock file
// of its own beside it, since a file that is replaced by rename cannot carry
// a lasting lock.
#pragma once

#include <chrono>
#include <string>

#include "base/failure.h"
#include "fs/unique_fd.h"

namespace quorvel::fs {

// Held from a successful acquire until the object goes.
class file_lock {
 public:
  // Opens the lock file at `lock_path`, creating it with mode 0600, never
  // through a symbolic link and only as a regular file (fs/files.h), then
  // waits up to `limit` for another holder. The failure names the lock file:
  // "PATH: held by another run for over N s" (error ETIMEDOUT) after the
  // limit, else as open_regular_file words it.
  maybe_failure acquire(const std::string& lock_path, std::chrono::milliseconds limit);

 private:
  unique_fd fd_;  // its close releases the flock
};

}  // namespace quorvel::fs
