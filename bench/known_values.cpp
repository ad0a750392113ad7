#include "bench/known_values.h"

namespace quorvel::bench {
namespace {

// In the order the logger reads them. Written out here, not taken from the
// library's memory map, so that a wrong address there shows as a wrong row.
// clang-format off
const std::vector<region_bytes> current_values = {
  {0x346, {0x47, 0x52}},        // indoor 52.47 - 30 = 22.47 °C
  {0x373, {0x50, 0x26}},        // outdoor 26.50 - 30 = -3.50 °C
  {0x3CE, {0x84, 0x22}},        // dew point 22.84 - 30 = -7.16 °C
  {0x3FB, {0x45}},              // indoor humidity 45 %
  {0x419, {0x80}},              // outdoor humidity 80 %
  // Wind: status 00, speed 0x02C = 4.4 m/s, direction 10 (SW), five more.
  {0x527, {0x00, 0x2C, 0xA0, 0x76, 0x98, 0x0B}},
  {0x3A0, {0x80, 0x24}},        // wind chill 24.80 - 30 = -5.20 °C
  {0x4B4, {0x20, 0x01, 0x00}},  // rain 1 h 1.20 mm
  {0x497, {0x84, 0x12, 0x00}},  // rain 24 h 12.84 mm
  {0x4D2, {0x56, 0x94, 0x12}},  // rain total 1294.56 mm
  {0x5E2, {0x25, 0x01, 0x01}},  // relative pressure 1012.5 hPa
  {0x26B, {0x12}},              // tendency 1 (Rising), forecast 2 (Sunny)
};
// clang-format on

}  // namespace

const std::vector<std::string>& expected_columns() {
  static const std::vector<std::string> columns = {"22.5", "-3.5",   "-7.2",   "45",     "80",
                                                   "4.4",  "225.0",  "SW",     "-5.2",   "1.2",
                                                   "12.8", "1294.6", "1012.5", "Rising", "Sunny"};
  return columns;
}

const std::vector<region_bytes>& current_value_regions() {
  return current_values;
}

}  // namespace quorvel::bench
