// Arbitrary bytes as a configuration text. Loading must stay inside every
// field, keep the server list within bounds and every factor with its unit; a
// file, the text in memory and the text loaded with its diagnostics must give
// the same record in every field (fuzz/config_record.h); and every line must split as the scanf
// format
// "%99[^= \t]%*[ \t=]%99s%*[, \t]%99s" splits it, wherever no word is long
// enough for the format's 99-character limit to matter.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config.h"
#include "fuzz/config_record.h"
#include "fuzz/fuzz.h"

namespace {

using quorvel::station_config;
using quorvel::fuzz::require;

void check_record(const station_config& c) {
  const std::string problem = quorvel::fuzz::record_problem(c);
  require(problem.empty(), problem.c_str());
}

bool same_record(const station_config& a, const station_config& b) {
  return quorvel::fuzz::record_difference(a, b).empty();
}

void check_split(std::string_view line) {
  const quorvel::configuration_fields f = quorvel::split_configuration_line(line);
  constexpr std::size_t limit = 99;
  // A longer word would be cut by scanf and its rest left to the next conversion: of a
  // 120-character key 99 are taken, the separator set then fails on the next character, and the
  // value stays empty.
  if (f.key.size() >= limit || f.value.size() >= limit || f.second_value.size() >= limit) return;
  // sscanf needs a terminator, which a view into the input lacks, and stops at the first NUL. The
  // copy supplies the one and ends at the other; without a NUL, find gives npos and the whole line
  // is copied.
  const std::string text(line.substr(0, line.find('\0')));
  // sscanf leaves the buffers of conversions it never reaches untouched, so they must start empty.
  // "HOST" alone sets just the key, and a line that begins with a blank sets none. "HOST a, 80"
  // gives "HOST", "a," and "80": the comma stays with the value.
  char key[100] = "", value[100] = "", second_value[100] = "";
  std::sscanf(text.c_str(), "%99[^= \t]%*[ \t=]%99s%*[, \t]%99s", key, value, second_value);
  require(f.key == key && f.value == value && f.second_value == second_value,
          "split differs from the scanf format");
}

// One memory file for the whole run; each input is written over it.
int memory_file() {
  static const int fd = memfd_create("config_fuzz", MFD_CLOEXEC);
  require(fd >= 0, "memfd_create failed");
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // This record is given the defaults before the text is applied, while the diagnosed one below is
  // passed without them. The two agree only if load_configuration_text puts the defaults in place
  // itself.
  station_config from_text = quorvel::default_configuration;
  quorvel::apply_configuration_text(&from_text, text);
  check_record(from_text);
  station_config diagnosed;
  const quorvel::configuration_load load = quorvel::load_configuration_text(&diagnosed, text);
  require(same_record(diagnosed, from_text), "diagnosed load gives a different record");
  for (const quorvel::configuration_diagnostic& d : load.diagnostics) {
    require(d.line >= 1 && !d.text.empty(), "diagnostic without line or text");
  }

  // With <= an empty input is still checked as one empty line, as is the end after a last newline.
  // For "a=1\n", of size 4, start goes 0, 4, 5: the second pass splits the empty rest and the
  // third ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    check_split(text.substr(start, end - start));
    start = end + 1;
  }

  const int fd = memory_file();
  // Emptied first, since a shorter input would otherwise be followed by the tail of the previous
  // one.
  require(ftruncate(fd, 0) == 0, "ftruncate failed");
  require(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "pwrite failed");
  // Opening this path gives the loader a file position of its own at the start of the memory file,
  // while the descriptor here stays open for the next input.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  station_config from_file;
  require(quorvel::get_configuration_from(&from_file, path.c_str(), {}) == 0, "file not read");
  require(same_record(from_file, from_text), "file and text give different records");
  return 0;
}
