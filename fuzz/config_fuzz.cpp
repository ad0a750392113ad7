// Arbitrary bytes as a configuration text. Loading must stay inside every
// field, keep the server list within bounds and every factor with its unit; a
// file, the text in memory and the text loaded with its diagnostics must give
// the same record; and every line must split as the scanf format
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
#include "config/units.h"
#include "fuzz/fuzz.h"

namespace {

using quorvel::station_config;
using quorvel::fuzz::require;

// The reference parameter carries the array's length N, so the search stops at the end of the
// field and a missing terminator is noticed without reading into the next member.
template <std::size_t N>
bool terminated(const char (&field)[N]) {
  return std::memchr(field, '\0', N) != nullptr;
}

// Compares all N bytes, those behind the terminator included. Two loads that leave the same string
// but different leftovers after it therefore count as different.
template <std::size_t N>
bool same(const char (&a)[N], const char (&b)[N]) {
  return std::memcmp(a, b, N) == 0;
}

void check_record(const station_config& c) {
  require(c.aprs_server_count >= 2 && c.aprs_server_count <= quorvel::max_aprs_servers,
          "server count out of range");
  // Goes through the whole array, not just the first aprs_server_count entries, so unused entries
  // must hold a terminated host too.
  for (const quorvel::aprs_server& server : c.aprs_servers) {
    require(terminated(server.host), "server host unterminated");
  }
  require(terminated(c.serial_device) && terminated(c.citizen_weather_id) &&
              terminated(c.citizen_weather_latitude) && terminated(c.citizen_weather_longitude) &&
              terminated(c.weather_underground_id) && terminated(c.weather_underground_password) &&
              terminated(c.timezone) && terminated(c.mysql_host) && terminated(c.mysql_username) &&
              terminated(c.mysql_password) && terminated(c.mysql_database) &&
              terminated(c.pgsql_connect) && terminated(c.pgsql_table) &&
              terminated(c.pgsql_station) && terminated(c.spool_file),
          "text field unterminated");
  // The loader sets a unit's factor and the unit together, never one alone.
  for (const quorvel::unit_quantity q :
       {quorvel::unit_quantity::temperature, quorvel::unit_quantity::wind_speed,
        quorvel::unit_quantity::rain, quorvel::unit_quantity::pressure}) {
    require(quorvel::configured_unit(c, q) != nullptr, "factor without its unit");
  }
}

// Every server entry is compared, even those past the count. The factors are compared with ==,
// without tolerance, because each load parses the same text; a factor that became NaN would make a
// record differ even from itself.
bool same_record(const station_config& a, const station_config& b) {
  if (a.aprs_server_count != b.aprs_server_count) return false;
  for (int i = 0; i < quorvel::max_aprs_servers; ++i) {
    if (!same(a.aprs_servers[i].host, b.aprs_servers[i].host) ||
        a.aprs_servers[i].port != b.aprs_servers[i].port) {
      return false;
    }
  }
  return same(a.serial_device, b.serial_device) &&
         same(a.citizen_weather_id, b.citizen_weather_id) &&
         same(a.citizen_weather_latitude, b.citizen_weather_latitude) &&
         same(a.citizen_weather_longitude, b.citizen_weather_longitude) &&
         same(a.weather_underground_id, b.weather_underground_id) &&
         same(a.weather_underground_password, b.weather_underground_password) &&
         same(a.timezone, b.timezone) && a.wind_speed_factor == b.wind_speed_factor &&
         a.temperature_unit == b.temperature_unit && a.rain_factor == b.rain_factor &&
         a.pressure_factor == b.pressure_factor && same(a.mysql_host, b.mysql_host) &&
         same(a.mysql_username, b.mysql_username) && same(a.mysql_password, b.mysql_password) &&
         same(a.mysql_database, b.mysql_database) && a.mysql_port == b.mysql_port &&
         same(a.pgsql_connect, b.pgsql_connect) && same(a.pgsql_table, b.pgsql_table) &&
         same(a.pgsql_station, b.pgsql_station) && same(a.spool_file, b.spool_file) &&
         a.wind_speed_unit == b.wind_speed_unit && a.rain_unit == b.rain_unit &&
         a.pressure_unit == b.pressure_unit;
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
