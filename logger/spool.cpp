#include "logger/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "db/db.h"
#include "process/descriptors.h"

namespace quorvel {
namespace {

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

class unique_fd {
 public:
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close (a write error reported late) is seen.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Each step asks the seam first; its answer, if not 0, is the step's failure.
int ask(const spool_seam& seam, spool_step step, const std::string& path) {
  return seam ? seam(step, path) : 0;
}

opened_file open_regular(const std::string& path, int flags, const spool_seam& seam) {
  if (const int refused = ask(seam, spool_step::open, path)) return {-1, refused};
  return open_regular_file(path, flags);
}

int write_all(int fd, std::string_view data, const std::string& path, const spool_seam& seam) {
  if (const int refused = ask(seam, spool_step::write, path)) return refused;
  return quorvel::write_all(fd, data);
}

int sync_file(int fd, spool_step step, const std::string& path, const spool_seam& seam) {
  if (const int refused = ask(seam, step, path)) return refused;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Makes a new or renamed entry of the directory durable.
int sync_directory_of(const std::string& path, const spool_seam& seam) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  const int error = sync_file(fd.get(), spool_step::sync_directory, dir.string(), seam);
  // Some file systems cannot sync a directory; their entries are as safe as
  // they get.
  return error == EINVAL ? 0 : error;
}

std::string joined_lines(std::span<const std::string> lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

const spool_form* spool_form_of(std::string_view line) {
  for (const spool_form& form : spool_forms) {
    if (form.accepts(line)) return &form;
  }
  return nullptr;
}

insert_result classify_insert(db_failure kind) {
  if (kind == db_failure::none) return insert_result::stored;
  if (kind == db_failure::permanent) return insert_result::refused;
  return insert_result::failed;
}

std::vector<std::string> spool_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

replay_outcome replay_spool(
    std::span<const std::string> lines,
    const std::function<insert_result(const std::string& line, std::size_t index)>& insert) {
  replay_outcome out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    line_fate fate = line_fate::kept;
    if (line.empty()) {
      fate = line_fate::empty;
    } else if (spool_form_of(line) == nullptr) {
      fate = line_fate::foreign;
    } else if (out.complete) {
      switch (insert(line, i)) {
        case insert_result::stored:
          fate = line_fate::stored;
          break;
        case insert_result::refused:
          fate = line_fate::refused;
          break;
        case insert_result::failed:
          out.complete = false;
          break;
      }
    }
    out.fates.push_back(fate);
  }
  return out;
}

std::vector<std::string> lines_of_fate(std::span<const std::string> lines,
                                       const replay_outcome& outcome,
                                       std::initializer_list<line_fate> fates) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size() && i < outcome.fates.size(); ++i) {
    if (std::find(fates.begin(), fates.end(), outcome.fates[i]) != fates.end()) {
      out.push_back(lines[i]);
    }
  }
  return out;
}

std::string spool_lock_path(const std::string& spool_path) {
  return spool_path + ".lock";
}

std::string spool_side_path(const std::string& spool_path) {
  return spool_path + ".rejected";
}

std::string spool_temporary_path(const std::string& spool_path) {
  return spool_path + ".tmp";
}

int spool_lock::acquire(const std::string& spool_path, std::chrono::milliseconds limit) {
  return lock_.acquire(spool_lock_path(spool_path), limit);
}

int read_spool(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  const opened_file file = open_regular(path, O_RDONLY, {});
  if (file.fd < 0) return file.error == ENOENT ? 0 : file.error;
  unique_fd fd(file.fd);
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  *lines = spool_lines(text);
  return 0;
}

int append_to_spool(const std::string& path, std::span<const std::string> lines,
                    const spool_seam& seam) {
  const opened_file file = open_regular(path, O_RDWR | O_APPEND | O_CREAT, seam);
  if (file.fd < 0) return file.error;
  unique_fd fd(file.fd);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  std::string text;
  if (st.st_size > 0) {
    char last = '\n';
    const ssize_t n = ::pread(fd.get(), &last, 1, st.st_size - 1);
    if (n < 0) return errno;
    if (n == 0) return EIO;  // shrunk under us
    if (last != '\n') text += '\n';
  }
  text += joined_lines(lines);

  int error = write_all(fd.get(), text, path, seam);
  if (!error) error = sync_file(fd.get(), spool_step::sync, path, seam);
  if (error) {
    // A part of the text may be in the file (a full disk takes what fits):
    // cut it off, so that the file is as it was.
    if (ask(seam, spool_step::truncate, path) == 0 && ::ftruncate(fd.get(), st.st_size) == 0) {
      ::fsync(fd.get());
    }
    return error;
  }
  if (const int closed = fd.close()) return closed;
  return sync_directory_of(path, seam);  // the file may be new
}

int rewrite_spool(const std::string& path, std::span<const std::string> lines,
                  const spool_seam& seam) {
  // One fixed name: the caller holds the lock, and a crash leaves no pile of
  // temporaries behind, only this one, removed first next time whatever it
  // has become.
  const std::string temporary = spool_temporary_path(path);
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return errno;
  const opened_file file = open_regular(temporary, O_WRONLY | O_CREAT | O_EXCL, seam);
  if (file.fd < 0) return file.error;
  unique_fd fd(file.fd);
  int error = write_all(fd.get(), joined_lines(lines), temporary, seam);
  if (!error) error = sync_file(fd.get(), spool_step::sync, temporary, seam);
  if (!error) error = fd.close();
  if (!error) error = ask(seam, spool_step::rename, path);
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  return sync_directory_of(path, seam);
}

}  // namespace quorvel
