-- The console's history records, one row each, as `quorvel catch-up` stores
-- them. The INSERT names no columns, so the order of the columns is the order
-- of the row. A record is keyed by the moment it was made: storing it again
-- stores nothing.
CREATE TABLE IF NOT EXISTS weather_history (
  time_utc           DATETIME     NOT NULL,  -- when the console made the record, UTC
  time_local         CHAR(25)     NOT NULL,  -- the same in local time: YYYY-MM-DD hh:mm:ss+hh:mm
  temp_in            DECIMAL(6,2),           -- configured temperature unit
  temp_out           DECIMAL(6,2),
  pressure           DECIMAL(8,3),           -- configured pressure unit
  rel_hum_in         TINYINT UNSIGNED,       -- percent
  rel_hum_out        TINYINT UNSIGNED,
  rain_counter       DECIMAL(8,3),           -- configured rain unit; the counter wraps
  windspeed          DECIMAL(6,1),           -- configured wind speed unit
  wind_angle         DECIMAL(4,1),           -- degrees
  dewpoint           DECIMAL(6,2),           -- NULL at 0 % humidity
  wind_chill         DECIMAL(6,2),
  PRIMARY KEY (time_utc)
);
