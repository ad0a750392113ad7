// A program started by a test or the benchmark: the child gets descriptors
// 0, 1 and 2 only (and those it is handed, see child_setup::inherit), each
// from a file or a descriptor named here, so that nothing of the
// parent's (a line and its lock, a socket, a pipe) leaks into it; it starts
// with every signal at its default and none blocked. Every wait is bounded:
// a child still running at its time limit is killed, and so is one still
// running when its object goes.
//
// Header only and free of GoogleTest; the tests reach it through
// tests/support/test.h.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace quorvel {

// One of the child's descriptors 0, 1, 2: a copy of `descriptor` of this
// process when that is set, else `file`, read for 0 and created or truncated
// (mode 0600) for 1 and 2; or none at all when `closed` (a child started as
// with 2>&-).
struct child_stream {
  std::filesystem::path file = "/dev/null";
  int descriptor = -1;
  bool closed = false;
};

struct child_setup {
  child_stream in{}, out{}, err{};
  // NAME=value entries added to this process's environment, each replacing
  // an entry of the same name.
  std::vector<std::string> environment{};
  // The child's working directory; empty: this process's. Relative paths of
  // the streams are taken from this process's directory.
  std::filesystem::path directory{};
  // Descriptors of this process that the child gets as 3, 4, ... in this
  // order (a browser's protocol pipe). Each must be at least 3 + their
  // number, so that none is overwritten before it is copied.
  std::vector<int> inherit{};
};

struct child_end {
  bool exited = false;     // ended by exit(): status holds its exit status
  int status = -1;         // the exit status, -1 when it did not exit
  int signal = 0;          // the signal that ended it, if one did
  bool timed_out = false;  // still running at the time limit, then killed
};

class child_process {
 public:
  // Starts the program at path argv[0] with `argv`. Throws std::system_error
  // when it cannot be started.
  explicit child_process(const std::vector<std::string>& argv, const child_setup& setup = {}) {
    const int first_free = 3 + static_cast<int>(setup.inherit.size());
    for (const int fd : setup.inherit) {
      if (fd < first_free) {
        throw std::system_error(EINVAL, std::generic_category(),
                                "descriptor " + std::to_string(fd) +
                                    " handed to a child is below " + std::to_string(first_free));
      }
    }
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (std::string& a : args) arg_pointers.push_back(a.data());
    arg_pointers.push_back(nullptr);
    std::vector<std::string> env = environment_with(setup.environment);
    std::vector<char*> env_pointers;
    for (std::string& e : env) env_pointers.push_back(e.data());
    env_pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const child_stream* streams[3] = {&setup.in, &setup.out, &setup.err};
    for (int fd = 0; fd < 3; ++fd) {
      const child_stream& s = *streams[fd];
      if (s.closed) {
        posix_spawn_file_actions_addclose(&actions, fd);
      } else if (s.descriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, s.descriptor, fd);
      } else {
        const int flags = fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
        posix_spawn_file_actions_addopen(&actions, fd, s.file.c_str(), flags, 0600);
      }
    }
    for (std::size_t i = 0; i < setup.inherit.size(); ++i) {
      posix_spawn_file_actions_adddup2(&actions, setup.inherit[i], 3 + static_cast<int>(i));
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, first_free);
    if (!setup.directory.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, setup.directory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int error = posix_spawn(&pid_, arg_pointers[0], &actions, &attributes,
                                  arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
      pid_ = -1;
      throw std::system_error(error, std::generic_category(), "cannot start " + args[0]);
    }
    // Readable once the child has ended: a wait needs no polling.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
      const int open_error = errno;
      end_now();
      throw std::system_error(open_error, std::generic_category(), "pidfd_open");
    }
  }

  ~child_process() {
    if (pid_ > 0) end_now();
    if (pidfd_ >= 0) close(pidfd_);
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }

  // Whether the child still runs; once it has ended, wait() returns at once.
  bool running() {
    if (pid_ > 0) reap(WNOHANG);
    return pid_ > 0;
  }

  // Sends signal `number` to the child if it still runs.
  void send(int number) {
    if (running()) kill(pid_, number);
  }

  // Waits at most `limit` for the child to end; then kills it.
  child_end wait(std::chrono::milliseconds limit) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        end_now();
        end_.timed_out = true;
        break;
      }
      pollfd p{pidfd_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
      if (ready > 0) reap(0);
      if (ready < 0 && errno != EINTR) {
        // A wait that cannot wait ends the child, as at the limit, so that
        // no caller (a destructor among them) is left with it running.
        end_now();
        break;
      }
    }
    return end_;
  }

 private:
  static std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
        const std::size_t equals = x.find('=');
        return equals != std::string::npos && entry.compare(0, equals + 1, x, 0, equals + 1) == 0;
      });
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  void reap(int options) {
    int status = 0;
    pid_t done;
    do {
      done = waitpid(pid_, &status, options);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return;  // still running
    pid_ = -1;
    if (done < 0) return;  // not ours to reap any more; nothing known of its end
    end_.exited = WIFEXITED(status);
    end_.status = end_.exited ? WEXITSTATUS(status) : -1;
    end_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  void end_now() {
    kill(pid_, SIGKILL);
    reap(0);
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  child_end end_;
};

// Stops process `pid` (SIGSTOP) and waits at most `limit` until every thread
// of it has stopped. A thread stops only when it next runs, so on a busy
// machine a server may still answer a request sent after kill() returned;
// after this it cannot. False when the signal could not be sent or a thread
// still ran at the limit.
inline bool stop_process(pid_t pid, std::chrono::milliseconds limit) {
  if (kill(pid, SIGSTOP) != 0) return false;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all_stopped = true;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      // The state follows the name, which is in parentheses and may hold any
      // character: it is the first field after the last ')'.
      std::ifstream in(task.path() / "stat");
      const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      const std::size_t close = stat.rfind(')');
      const char state =
          close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
      if (state != 'T' && state != 't' && state != 'Z' && state != 'X') all_stopped = false;
    }
    if (error) return false;
    if (all_stopped) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(1000);
  }
}

// The path of `name` in one of the directories of PATH, or empty.
inline std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (!dirs.substr(start, end - start).empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

// A fresh directory under $TMPDIR (or /tmp), removed by the caller.
inline std::filesystem::path make_work_directory(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  return pattern;
}

// Runs `argv` (argv[0] a path, or a name found on PATH) to its end, standard
// input from /dev/null and standard output and error appended to `log`.
// Returns its exit status, -1 when it could not start, did not exit, or still
// ran at `limit` (and was killed).
inline int run_logged(std::vector<std::string> argv, const std::filesystem::path& log,
                      std::chrono::milliseconds limit) {
  if (argv.empty()) return -1;
  if (argv[0].find('/') == std::string::npos) {
    const std::filesystem::path found = find_program(argv[0]);
    if (found.empty()) return -1;
    argv[0] = found.string();
  }
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  int status = -1;
  try {
    child_process child(argv, {.out = {.descriptor = fd}, .err = {.descriptor = fd}});
    const child_end end = child.wait(limit);
    status = end.timed_out ? -1 : end.status;
  } catch (const std::system_error&) {
  }
  close(fd);
  return status;
}

}  // namespace quorvel
