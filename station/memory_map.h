// The console's memory, in one place. Addresses are nibble addresses; a read
// of n bytes at A delivers cells A .. A+2n-1, byte k holding cell A+2k in its
// low half. Every reader, reset and history function takes its addresses and
// counts from here.
#pragma once

namespace quorvel::memory_map {

// A run of cells and how many bytes the system reads to fetch it (0 when the
// system only ever writes it).
struct region {
  int address;
  int nibbles;
  int read_bytes;
};

// A quantity with stored extremes: where its current value, its minimum and
// maximum and their time stamps live, and how its record is fetched.
struct extremes {
  region current;     // the current value as its reader fetches it
  int value_nibbles;  // cells a reset copies into the minimum / maximum
  int minimum;        // value field of the minimum
  int maximum;        // value field of the maximum
  int time_minimum;   // time stamp field (10 cells) of the minimum
  int time_maximum;   // time stamp field (10 cells) of the maximum
  region record;      // what the min/max reader fetches in one read
};

inline constexpr int time_stamp_nibbles = 10;

// clang-format off

// ---- current values ---------------------------------------------------------
inline constexpr region light_switch        {0x016,  1, 0};   // SET_BIT / CLEAR_BIT, value 0
inline constexpr region clock               {0x23B, 12, 6};   // mm hh . DD MM YY .
inline constexpr int    clock_minute        = 0x23B;          // 4 cells: minute, hour
inline constexpr int    clock_day           = 0x240;          // 6 cells: day, month, year
inline constexpr region tendency_forecast   {0x26B,  2, 1};
inline constexpr int    forecast_index      = 0x26B;          // 1 cell, 0 to 2
inline constexpr int    tendency_index      = 0x26C;          // 1 cell, 0 to 2
inline constexpr region temperature_indoor  {0x346,  4, 2};
inline constexpr region temperature_outdoor {0x373,  4, 2};
inline constexpr region windchill           {0x3A0,  4, 2};
inline constexpr region dewpoint            {0x3CE,  4, 2};
inline constexpr region humidity_indoor     {0x3FB,  2, 1};
inline constexpr region humidity_outdoor    {0x419,  2, 1};
inline constexpr region rain_24h            {0x497,  6, 3};
inline constexpr region rain_1h             {0x4B4,  6, 3};
inline constexpr region rain_total          {0x4D2,  6, 3};
inline constexpr region wind                {0x527, 12, 3};   // speed and direction
inline constexpr region wind_all            {0x527, 12, 6};   // with the five further directions
inline constexpr int    wind_status         = 0x527;          // 2 cells, both 0 in a valid sample
inline constexpr int    wind_speed          = 0x529;          // 3 cells, 12-bit, 0.1 m/s
inline constexpr int    wind_direction      = 0x52C;          // then five further indexes to 0x531
inline constexpr region abs_pressure        {0x5D8,  5, 3};
inline constexpr region rel_pressure        {0x5E2,  5, 3};
inline constexpr region pressures           {0x5D8, 16, 8};   // both pressures in one read
inline constexpr region pressure_correction {0x5EC,  5, 3};   // stored as correction + 1000

// ---- regions only ever cleared ------------------------------------------------
inline constexpr region rain_24h_companion  {0x446, 48, 0};
inline constexpr region rain_1h_companion   {0x479, 30, 0};
inline constexpr region rain_total_clear    {0x4D1,  7, 0};   // the cell below the total, and the total

// ---- extremes -----------------------------------------------------------------
//                                                     current              n  min    max    tmin   tmax   record
inline constexpr extremes temperature_indoor_extremes  {temperature_indoor,  4, 0x34B, 0x350, 0x354, 0x35E, {0x34B, 30, 15}};
inline constexpr extremes temperature_outdoor_extremes {temperature_outdoor, 4, 0x378, 0x37D, 0x381, 0x38B, {0x378, 30, 15}};
inline constexpr extremes windchill_extremes           {windchill,           4, 0x3A5, 0x3AA, 0x3AE, 0x3B8, {0x3A5, 30, 15}};
inline constexpr extremes dewpoint_extremes            {dewpoint,            4, 0x3D3, 0x3D8, 0x3DC, 0x3E6, {0x3D3, 30, 15}};
inline constexpr extremes humidity_indoor_extremes     {humidity_indoor,     2, 0x3FD, 0x3FF, 0x401, 0x40B, {0x3FB, 26, 13}};
inline constexpr extremes humidity_outdoor_extremes    {humidity_outdoor,    2, 0x41B, 0x41D, 0x41F, 0x429, {0x419, 26, 13}};
// The wind extremes hold 16-bit counts of 1/360 m/s; a reset converts.
inline constexpr extremes wind_extremes                {wind,                4, 0x4EE, 0x4F4, 0x4F8, 0x502, {0x4EE, 30, 15}};
// The two pressures share one pair of time stamps.
inline constexpr extremes abs_pressure_extremes        {abs_pressure,        5, 0x5F6, 0x60A, 0x61E, 0x628, {0x5F6, 26, 13}};
inline constexpr extremes rel_pressure_extremes        {rel_pressure,        5, 0x600, 0x614, 0x61E, 0x628, {0x600, 26, 13}};
inline constexpr region   pressure_times               {0x61E, 20, 10};  // time of minimum, then of maximum

// Rain keeps only a maximum (and the total only the time of its last reset).
//                                                current   n  max    tmax   record
struct rain_extremes {
  region current;
  int value_nibbles;
  int maximum;
  int time_maximum;
  region record;
};
inline constexpr rain_extremes rain_1h_extremes  {rain_1h,  6, 0x4BA, 0x4C0, {0x4B4, 22, 11}};
inline constexpr rain_extremes rain_24h_extremes {rain_24h, 6, 0x49D, 0x4A3, {0x497, 22, 11}};
inline constexpr region rain_total_record       {0x4D2, 16, 8};   // total, then time of its last reset
inline constexpr int    rain_total_reset_time   = 0x4D8;

// ---- history --------------------------------------------------------------------
inline constexpr region history_info            {0x6B2, 20, 10};
inline constexpr int    history_info_count1     = 0x6B2;  // 3 cells, 12-bit
inline constexpr int    history_info_count2     = 0x6B5;  // 3 cells, 12-bit
inline constexpr int    history_info_time       = 0x6B8;  // time stamp field
inline constexpr int    history_info_byte1      = 0x6C2;  // 2 cells, 8-bit
inline constexpr int    history_info_byte2      = 0x6C4;  // 2 cells, 8-bit
inline constexpr int    history_ring            = 0x6C6;
inline constexpr int    history_record_nibbles  = 19;
inline constexpr int    history_records         = 175;
inline constexpr int    history_record_bytes    = 10;  // the twentieth cell belongs to the next slot
// The fields of a record, as cell offsets from its first cell.
inline constexpr int    history_temperatures    = 0;   // 5 cells, both temperatures
inline constexpr int    history_pressure        = 5;   // 5 cells, with the indoor humidity
inline constexpr int    history_humidity_out    = 10;  // 2 cells
inline constexpr int    history_rain            = 12;  // 3 cells
inline constexpr int    history_wind_speed      = 15;  // 3 cells
inline constexpr int    history_wind_direction  = 18;  // 1 cell

// Every record of extremes, each once: the min/max readers and the resets
// check their reads against this list.
inline constexpr const extremes* extremes_records[] = {
    &temperature_indoor_extremes, &temperature_outdoor_extremes, &windchill_extremes,
    &dewpoint_extremes,           &humidity_indoor_extremes,     &humidity_outdoor_extremes,
    &wind_extremes,               &abs_pressure_extremes,        &rel_pressure_extremes};
inline constexpr const rain_extremes* rain_extremes_records[] = {&rain_1h_extremes, &rain_24h_extremes};

// clang-format on

constexpr int history_slot_address(int slot) {
  return history_ring + history_record_nibbles * slot;
}

static_assert(history_slot_address(174) == 0x13B0);
static_assert(history_slot_address(history_records) - 1 == 0x13C2, "the ring ends at 0x13C2");
static_assert(history_info.address + history_info.nibbles == history_ring);
static_assert(temperature_indoor_extremes.minimum - temperature_indoor.address == 5);
static_assert(rain_total_clear.address + rain_total_clear.nibbles ==
              rain_total.address + rain_total.nibbles);
static_assert(rain_total_reset_time == rain_total.address + rain_total.nibbles);
static_assert(rel_pressure.address - pressures.address == 10, "byte 5 of the pressures read");
static_assert(pressure_correction.address == rel_pressure.address + 10);
static_assert(wind_speed - wind.address == 2 && wind_direction - wind.address == 5);
static_assert(wind_direction + 5 < wind_all.address + 2 * wind_all.read_bytes);
static_assert(history_info_time + time_stamp_nibbles == history_info_byte1);
static_assert(history_info_byte2 + 2 == history_ring);
static_assert(history_wind_direction + 1 == history_record_nibbles);
static_assert(history_record_nibbles < 2 * history_record_bytes);
static_assert(clock_minute == clock.address && clock_day + 6 < clock.address + clock.nibbles);
static_assert(forecast_index == tendency_forecast.address && tendency_index == forecast_index + 1);
static_assert(pressure_times.address == abs_pressure_extremes.time_minimum &&
              pressure_times.address + time_stamp_nibbles == abs_pressure_extremes.time_maximum);

}  // namespace quorvel::memory_map
