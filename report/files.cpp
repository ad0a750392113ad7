/*
 * Makes sure the page's directory exists before files are written, reporting failure as text
 * instead of throwing.
 */
#include "report/files.h"

#include <system_error>

namespace quorvel::report {

std::string make_directory(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return "cannot create the directory " + dir.string() + ": " + error.message();
  // is_directory is also false when the path cannot be examined.
  if (!std::filesystem::is_directory(dir, error)) {
    return "cannot write into " + dir.string() + ": not a directory";
  }
  return "";
}

}  // namespace quorvel::report
