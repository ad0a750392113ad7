// The page's directory. Its files are written with fs::replace_file
// (fs/files.h), so that a web server serving the directory never hands out
// half of one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::report {

// Creates `dir` and its parents when missing. Returns the failure as a text
// that names the directory; empty on success.
std::string make_directory(const std::filesystem::path& dir);

}  // namespace quorvel::report
