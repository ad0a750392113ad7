// Whole small files that the programs write and read: a page and its
// script, publish's state. Each is replaced at once, so that a reader (a web
// server, the next run) sees the old file or the whole new one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// Replaces `path` with a file holding exactly `content`, mode 0644 less the
// umask: written to a temporary file in the same directory (.NAME.XXXXXX),
// synced, renamed over `path`. A reader sees the old file or the whole new
// one, never part of it; on failure the old file stays and no temporary file
// is left. Returns the failure as a text that names the path; empty on success.
std::string write_file_atomically(const std::filesystem::path& path, std::string_view content);

// Reads the whole file into *content. Returns the failure as a text that
// names the path; empty on success.
std::string read_whole_file(const std::filesystem::path& path, std::string* content);

}  // namespace quorvel
