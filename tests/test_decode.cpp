// Golden vectors for the value decoders: captured bytes, the nibble offset of
// the field, and what they must decode to. Where the console's figures must
// match to the last bit, the expectation is the same double expression in
// the same order.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "station/decode.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

// Each test feeds short byte buffers to the decode functions, mostly from a table of rows, and
// compares the results, as a rule for exact equality. Offsets count nibbles from the start of the
// buffer: nibble n lies in byte n / 2, in the low half when n is even. Fields run least
// significant cell first, so a field of even length at an odd offset touches one byte more. The
// tests share row types but no state, so they can run in any order.
TEST(DecodeNibble, LowHalfAtEvenOffsetHighHalfAtOdd) {
  const bytes data = {0x21, 0x43};
  EXPECT_EQ(decode::nibble(data.data(), 0), 1);
  EXPECT_EQ(decode::nibble(data.data(), 1), 2);
  EXPECT_EQ(decode::nibble(data.data(), 2), 3);
  EXPECT_EQ(decode::nibble(data.data(), 3), 4);
}

struct int_case {
  bytes data;
  int offset;
  int digits;
  int expected;
};

// Digit i from the offset weighs 10^i. {0x21, 0x43} holds the cells 1, 2, 3, 4, so two digits from
// offset 1 give 2 + 3 * 10 = 32. Rejecting or clamping digits above 9 would break the 105 and 165
// rows.
TEST(DecodeDecimal, DigitRunsLeastSignificantFirstWithoutValidation) {
  const int_case cases[] = {
      {{0x21, 0x43}, 0, 4, 4321}, {{0x21, 0x43}, 1, 2, 32},
      {{0xA5}, 0, 2, 105},  // a digit above 9 counts at its plain value
      {{0xFF}, 0, 2, 165},  // 15 * 10 + 15
      {{0x00, 0x00}, 0, 4, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode::decimal(c.data.data(), c.offset, c.digits), c.expected)
        << "offset " << c.offset << " digits " << c.digits;
  }
}

// Cell i weighs 16^i. In the last row, offset 1 takes the cells 5, 4, 3, 2 and leaves out the 0
// before them and the 1 after them.
TEST(DecodeBinary, NibblesLeastSignificantFirst) {
  const int_case cases[] = {
      {{0x2C, 0x50}, 0, 3, 0x02C},
      {{0x68, 0x01}, 0, 4, 360},
      {{0xFF, 0xFF}, 0, 4, 65535},
      {{0x50, 0x34, 0x12}, 1, 4, 0x2345},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode::binary(c.data.data(), c.offset, c.digits), c.expected);
  }
}

// The rows give expected as an expression, because a decimal literal may differ from the decoder's
// rounded steps in the last bit.
struct double_case {
  bytes data;
  int offset;
  double expected;
};

// Cells are hundredths, tenths, units, tens. {0x47, 0x52} reads 52.47, less 30 gives 22.47, so
// unsigned digits cover -30.00 to 69.99.
TEST(DecodeTemperature, OffsetOfThirtyDegreesInFixedOrder) {
  const double_case cases[] = {
      {{0x47, 0x52}, 0, static_cast<double>(5 * 10 + 2) + 4 / 10.0 + 7 / 100.0 - 30.0},
      {{0x00, 0x00}, 0, -30.0},
      {{0x99, 0x99}, 0, static_cast<double>(9 * 10 + 9) + 9 / 10.0 + 9 / 100.0 - 30.0},
      // At an odd offset: hundredths 8 in the high half of byte 0, tens 5 in
      // the low half of byte 2; the other halves are not part of the field.
      {{0x80, 0x09, 0x35}, 1, static_cast<double>(5 * 10 + 0) + 9 / 10.0 + 8 / 100.0 - 30.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode::temperature(c.data.data(), c.offset), c.expected);
  }
  const bytes t = {0x47, 0x52};
  // This comparison allows a few units in the last place, so a plain literal can check the value
  // independently of the row's expression.
  EXPECT_DOUBLE_EQ(decode::temperature(t.data(), 0), 22.47);
  const bytes top = {0x99, 0x99};
  EXPECT_DOUBLE_EQ(decode::temperature(top.data(), 0), 69.99);
}

// The third argument selects the unit: 1 and 2 both convert to Fahrenheit, 0 returns Celsius
// unchanged.
TEST(DecodeTemperature, FahrenheitMultipliesThenDividesThenAdds) {
  const bytes t = {0x47, 0x52};
  const double c = decode::temperature(t.data(), 0);
  // Folding 9.0 / 5.0 into 1.8 could change the last bit, since 1.8 has no exact double.
  EXPECT_EQ(decode::temperature_in(t.data(), 0, 1), c * 9.0 / 5.0 + 32.0);
  EXPECT_EQ(decode::temperature_in(t.data(), 0, 2), c * 9.0 / 5.0 + 32.0);
  EXPECT_EQ(decode::temperature_in(t.data(), 0, 0), c);
  EXPECT_DOUBLE_EQ(decode::temperature_in(t.data(), 0, 1), 72.446);
  EXPECT_EQ(decode::fahrenheit(-30.0), -22.0);
}

// There is no cap at 100: 0xA5 gives 10 * 10 + 5 = 105.
TEST(DecodeHumidity, UnitsLowTensHigh) {
  const int_case cases[] = {
      {{0x45}, 0, 2, 45},
      {{0xA5}, 0, 2, 105},
      {{0x00}, 0, 2, 0},
      {{0x50, 0x04}, 1, 2, 45},
  };
  for (const auto& c : cases) EXPECT_EQ(decode::humidity(c.data.data(), c.offset), c.expected);
}

// {0x56, 0x34, 0x12} holds 6 hundredths, 5 tenths, then 4, 3, 2, 1 from units to thousands.
TEST(DecodeRain, SixDigitsHundredthsFirst) {
  const double_case cases[] = {
      {{0x56, 0x34, 0x12}, 0, static_cast<double>(1234) + 5 / 10.0 + 6 / 100.0},
      {{0x00, 0x00, 0x00}, 0, 0.0},
      {{0x50, 0x12, 0x00}, 0, static_cast<double>(12) + 5 / 10.0 + 0 / 100.0},
      {{0x99, 0x99, 0x99}, 0, static_cast<double>(9999) + 9 / 10.0 + 9 / 100.0},
  };
  for (const auto& c : cases) EXPECT_EQ(decode::rain(c.data.data(), c.offset), c.expected);
  const bytes r = {0x56, 0x34, 0x12};
  EXPECT_DOUBLE_EQ(decode::rain(r.data(), 0), 1234.56);
}

// Tenths come first: 5, 3, 1, 0, 1 make 1013.5. Were the sixth cell read as a digit, its 0xF would
// add 150000.
TEST(DecodePressure, FiveDigitsSixthCellIgnored) {
  const double_case cases[] = {
      {{0x35, 0x01, 0x01}, 0, 1013.5},
      {{0x35, 0x01, 0xF1}, 0, 1013.5},
      {{0x32, 0x01, 0x01}, 0, static_cast<double>(1013) + 2 / 10.0},
      {{0x00, 0x00, 0x00}, 0, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(decode::pressure(c.data.data(), c.offset), c.expected);
}

TEST(DecodePressureCorrection, StoredPlusOneThousand) {
  const double_case cases[] = {
      {{0x55, 0x99, 0x00}, 0, static_cast<double>(995) + 5 / 10.0 - 1000.0},
      {{0x00, 0x00, 0x01}, 0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode::pressure_correction(c.data.data(), c.offset), c.expected);
  }
  const bytes p = {0x55, 0x99, 0x00};
  EXPECT_EQ(decode::pressure_correction(p.data(), 0), -4.5);
}

struct stamp_case {
  bytes data;
  int offset;
  station_timestamp expected;
};

// Five pairs, units first, give minute, hour, day, month and year, with 2000 added to the year.
// Ranges are not checked, so 99 passes through in every field.
TEST(DecodeTimestamp, EvenAndOddOffsets) {
  const stamp_case cases[] = {
      {{0x35, 0x14, 0x07, 0x09, 0x09}, 0, {35, 14, 7, 9, 2009}},
      // The same stamp one cell later straddles six bytes.
      {{0x50, 0x43, 0x71, 0x90, 0x90, 0x00}, 1, {35, 14, 7, 9, 2009}},
      // Neighbouring halves must not leak in.
      {{0x5F, 0x43, 0x71, 0x90, 0x90, 0xF0}, 1, {35, 14, 7, 9, 2009}},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, 0, {0, 0, 0, 0, 2000}},
      {{0x99, 0x99, 0x99, 0x99, 0x99}, 0, {99, 99, 99, 99, 2099}},
  };
  for (const auto& c : cases) {
    const station_timestamp t = decode::timestamp(c.data.data(), c.offset);
    EXPECT_EQ(t.minute, c.expected.minute) << "offset " << c.offset;
    EXPECT_EQ(t.hour, c.expected.hour);
    EXPECT_EQ(t.day, c.expected.day);
    EXPECT_EQ(t.month, c.expected.month);
    EXPECT_EQ(t.year, c.expected.year);
  }
}

// Of twelve cells, numbers 4 and 11 are skipped: here the 3 in the low half of byte 2 and the high
// half of the last byte.
TEST(DecodeClock, TenTimeCellsLeaveOutTheTwoUnusedOnes) {
  const bytes clock = {0x35, 0x14, 0x73, 0x90, 0x90, 0x00};
  std::array<unsigned char, 10> out{};
  decode::clock_time_nibbles(clock.data(), out.data());
  EXPECT_EQ(out, (std::array<unsigned char, 10>{5, 3, 4, 1, 7, 0, 9, 0, 9, 0}));

  // Cells 0x23F and 0x246 hold anything; the stamp does not change.
  const bytes noisy = {0x35, 0x14, 0x7F, 0x90, 0x90, 0xF0};
  decode::clock_time_nibbles(noisy.data(), out.data());
  EXPECT_EQ(out, (std::array<unsigned char, 10>{5, 3, 4, 1, 7, 0, 9, 0, 9, 0}));

  // Written back as ten cells, they read as the time stamp 14:35 7.9.2009.
  bytes packed(5);
  // Even cells go to the low half and odd ones to the high half, so 5 and 3 become 0x35. The OR
  // relies on packed starting as zeros.
  for (int i = 0; i < 10; ++i) packed[i / 2] |= out[i] << (i % 2 ? 4 : 0);
  const station_timestamp t = decode::timestamp(packed.data(), 0);
  EXPECT_EQ(t.minute, 35);
  EXPECT_EQ(t.hour, 14);
  EXPECT_EQ(t.day, 7);
  EXPECT_EQ(t.month, 9);
  EXPECT_EQ(t.year, 2009);
}

// Starting at nibble 1 skips the 7; each output byte then holds one nibble.
TEST(DecodeSplitNibbles, LowHalfFirst) {
  const bytes data = {0x47, 0x52};
  std::array<unsigned char, 3> out{};
  decode::split_nibbles(data.data(), 1, 3, out.data());
  EXPECT_EQ(out, (std::array<unsigned char, 3>{4, 2, 5}));
}

struct wind_case {
  bytes data;
  bool valid;
  int raw;
  int index;
};

// Raw speed is 12 bits: byte 1 plus the low half of byte 2 times 256. The high half of byte 2 is
// the direction. Only the full values 0x0FF and 0x1FF are markers here; 0x2FF is a real 767, so
// testing byte 1 alone would reject good samples.
TEST(DecodeWind, ValidityMarkersSpeedAndDirection) {
  const wind_case cases[] = {
      {{0x00, 0x2C, 0x50}, true, 44, 5},     {{0x00, 0xFF, 0x50}, false, 0x0FF, 5},  // marker
      {{0x00, 0xFF, 0x51}, false, 0x1FF, 5},                                         // marker
      {{0x00, 0xFF, 0x52}, true, 767, 5},    {{0x00, 0xFE, 0x50}, true, 254, 5},
      {{0x01, 0x2C, 0x50}, false, 44, 5},  // status cell 0x527
      {{0x10, 0x2C, 0x50}, false, 44, 5},  // status cell 0x528
      {{0x00, 0x00, 0xFF}, true, 0xF00, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << int(c.data[0]) << ' ' << int(c.data[1]) << ' ' << int(c.data[2]));
    EXPECT_EQ(decode::wind_sample_valid(c.data.data()), c.valid);
    // Speed and direction are decoded even for invalid rows, so callers must ask wind_sample_valid
    // separately.
    EXPECT_EQ(decode::wind_raw_speed(c.data.data()), c.raw);
    EXPECT_EQ(decode::wind_direction_index(c.data.data()), c.index);
    EXPECT_EQ(decode::wind_speed(c.data.data()), c.raw / 10.0);
  }
  const bytes w = {0x00, 0x2C, 0x50};
  EXPECT_EQ(decode::wind_speed(w.data()) * 3.6, 44 / 10.0 * 3.6);
  EXPECT_DOUBLE_EQ(decode::wind_speed(w.data()) * 3.6, 15.84);
  EXPECT_EQ(decode::direction_degrees(5), 112.5);
}

// Direction k sits at nibble 5 + k, directly after the speed cells.
TEST(DecodeWind, SixDirectionsOfTheFullBlock) {
  const bytes block = {0x00, 0x2C, 0x50, 0x76, 0x98, 0xBA};
  const int expected[] = {5, 6, 7, 8, 9, 10};  // the 0xB in the last high half is unused
  // The expected array must have at least wind_directions entries.
  for (int k = 0; k < decode::wind_directions; ++k) {
    EXPECT_EQ(decode::wind_direction_index(block.data(), k), expected[k]) << "direction " << k;
  }
  EXPECT_EQ(decode::direction_degrees(10), 225.0);
}

// Four cells form a 16-bit count: 0x0168 is 360, hence 1.0. At offset 1 the cells 8, 6, 1, 0 give
// the same count.
TEST(DecodeWindExtreme, CountsOf1Over360MetresPerSecond) {
  const double_case cases[] = {
      {{0x68, 0x01}, 0, 1.0},
      {{0xFF, 0xFF}, 0, 65535 / 360.0},
      {{0x00, 0x00}, 0, 0.0},
      {{0x80, 0x16, 0x00}, 1, 360 / 360.0},  // odd offset straddles three bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode::wind_extreme(c.data.data(), c.offset), c.expected);
  }
}

}  // namespace
}  // namespace quorvel
