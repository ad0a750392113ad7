/*
 * Keeps statements waiting in a text file and sorts out which of them may leave it. Under
 * spool_lock, read_spool gives the lines, replay_spool assigns each a fate, lines_of_fate picks
 * them out by fate and rewrite_spool puts back those that stay; append_to_spool adds new rows. The
 * replay touches no file itself, so its result takes effect only with the rewrite. Foreign and
 * refused lines belong in the side file before that, or a crash in between loses them.
 */
#include "store/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "db/db.h"
#include "fs/descriptors.h"

namespace quorvel::store {
namespace {

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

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

insert_result classify_insert(db::failure_kind kind) {
  if (kind == db::failure_kind::none) return insert_result::stored;
  if (kind == db::failure_kind::permanent) return insert_result::refused;
  return insert_result::failed;
}

// "a\n\nb" gives a, an empty line and b; "a\n" gives a alone, because nothing is left after its
// line end and the loop stops.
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
    // Kept is the default, so a failed row and the known rows behind it need no case of their own.
    // Empty and foreign lines are sorted out even after a failure: a stored row, a failing one, a
    // foreign line and a good row end as stored, kept, foreign, kept.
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
    // One fate is pushed for every line, sent or not, because lines_of_fate matches the two lists
    // by index.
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

// The lock needs a file of its own: rewrite_spool replaces the spool by a rename, and a lock on
// the spool itself would stay with the old file.
std::string spool_lock_path(const std::string& spool_path) {
  return spool_path + ".lock";
}

std::string spool_side_path(const std::string& spool_path) {
  return spool_path + ".rejected";
}

std::string spool_temporary_path(const std::string& spool_path) {
  return spool_path + ".tmp";
}

maybe_failure spool_lock::acquire(const std::string& spool_path, std::chrono::milliseconds limit) {
  return lock_.acquire(spool_lock_path(spool_path), limit);
}

maybe_failure read_spool(const std::string& path, std::vector<std::string>* lines) {
  // Cleared first, so a missing file or a failed read never leaves the caller with old lines.
  lines->clear();
  const outcome<std::string> text = fs::read_file(path, max_spool_bytes, fs::links::refuse);
  if (!text) return text.failed->error == ENOENT ? std::nullopt : text.failed;
  *lines = spool_lines(text.value);
  return std::nullopt;
}

maybe_failure append_to_spool(const std::string& path, std::span<const std::string> lines,
                              const spool_seam& seam) {
  // Opened for reading too, since the last byte is looked at below.
  outcome<fs::unique_fd> file =
      fs::open_regular_file(path, O_RDWR | O_APPEND | O_CREAT, fs::links::refuse, 0600, seam);
  if (!file) return file.failed;
  fs::unique_fd& fd = file.value;
  struct stat st {};
  // This size is also the length to cut back to after a failure. It holds only under the lock: a
  // row appended by another process in the meantime would be cut off with ours.
  if (::fstat(fd.get(), &st) != 0) return fs::file_failure(path, errno);
  std::string text;
  if (st.st_size > 0) {
    char last = '\n';
    const ssize_t n = ::pread(fd.get(), &last, 1, st.st_size - 1);
    if (n < 0) return fs::file_failure(path, errno);
    if (n == 0) return fs::file_failure(path, EIO);  // shrunk under us
    // With "A" left unfinished in the file, adding B writes "\nB\n" and gives the lines A and B.
    // The repair is part of the same text, so a cut back undoes it too.
    if (last != '\n') text += '\n';
  }
  text += joined_lines(lines);

  // The seam is asked before each step, and an error it returns stands in for that step, which is
  // then not run.
  int error = fs::ask(seam, spool_step::write, path);
  if (!error) error = fs::write_all(fd.get(), text);
  if (!error) error = fs::ask(seam, spool_step::sync, path);
  if (!error) error = fs::sync_descriptor(fd.get());
  if (error) {
    // A part of the text may be in the file (a full disk takes what fits):
    // cut it off, so that the file is as it was.
    if (fs::ask(seam, spool_step::truncate, path) == 0 && ::ftruncate(fd.get(), st.st_size) == 0) {
      fs::sync_descriptor(fd.get());
    }
    // Reports the error that stopped the append, whatever became of the cut back.
    return fs::file_failure(path, error);
  }
  if (const int closed = fd.close()) return fs::file_failure(path, closed);
  return fs::sync_directory_of(path, seam);  // the file may be new
}

maybe_failure rewrite_spool(const std::string& path, std::span<const std::string> lines,
                            const spool_seam& seam) {
  // One fixed name: the caller holds the lock, and a crash leaves no pile of
  // temporaries behind, only this one, removed first next time whatever it
  // has become.
  return fs::replace_file(path, joined_lines(lines),
                          {.mode = 0600, .temporary = spool_temporary_path(path), .seam = seam});
}

}  // namespace quorvel::store
