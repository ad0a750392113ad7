#include "logger/run.h"

#include <ctime>

#include "station/station.h"

namespace quorvel {

readings read_station(station_handle ws, const station_config& config) {
  readings r;
  r.temperature_indoor = temperature_indoor(ws, config.temperature_unit);
  r.temperature_outdoor = temperature_outdoor(ws, config.temperature_unit);
  r.dewpoint = dewpoint(ws, config.temperature_unit);
  r.humidity_indoor = humidity_indoor(ws);
  r.humidity_outdoor = humidity_outdoor(ws);
  double directions[6];
  r.wind_speed = wind_all(ws, config.wind_speed_factor, &r.wind_direction_index, directions);
  r.wind_direction = directions[0];
  r.windchill = windchill(ws, config.temperature_unit);
  r.rain_1h = rain_1h(ws, config.rain_factor);
  r.rain_24h = rain_24h(ws, config.rain_factor);
  r.rain_total = rain_total(ws, config.rain_factor);
  r.rel_pressure = rel_pressure(ws, config.pressure_factor);
  tendency_forecast(ws, r.tendency, r.forecast);
  return r;
}

int run_logger(const char* config_path, const store_seams& seams) {
  station_config config;
  get_configuration(&config, config_path);  // without a file the defaults serve

  const station_handle ws = open_weatherstation(config.serial_device);
  const readings r = read_station(ws, config);
  // The row's time is the time of its readings: taken before the line closes.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  close_weatherstation(ws);  // free the line for others before the database

  const std::string statement = insert_statement(time_text(local), value_text(r));
  return store_rows(config, std::span<const std::string>(&statement, 1), seams);
}

}  // namespace quorvel
