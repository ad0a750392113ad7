-- The table the logger writes one row into per run. The INSERT names no
-- columns, so the order of the columns is the order of the row.
--
-- No key is unique: two readings may share their local time (the hour that
-- repeats when daylight saving time ends, two runs in one second), and each
-- is a row. A row counts as stored when one equal to it in every column is
-- there. The index serves queries by time.
CREATE TABLE IF NOT EXISTS weather (
  timestamp          CHAR(14)     NOT NULL,  -- local time, YYYYMMDDhhmmss
  rec_date           DATE         NOT NULL,
  rec_time           TIME         NOT NULL,
  temp_in            DECIMAL(5,1),           -- configured temperature unit
  temp_out           DECIMAL(5,1),
  dewpoint           DECIMAL(5,1),
  rel_hum_in         TINYINT UNSIGNED,       -- percent
  rel_hum_out        TINYINT UNSIGNED,
  windspeed          DECIMAL(5,1),           -- NULL when no valid wind sample
  wind_angle         DECIMAL(4,1),           -- degrees
  wind_direction     CHAR(3),                -- compass point
  wind_chill         DECIMAL(5,1),
  rain_1h            DECIMAL(7,2),           -- configured rain unit: tenths of a
  rain_24h           DECIMAL(7,2),           -- mm, hundredths of an inch
  rain_total         DECIMAL(7,2),
  rel_pressure       DECIMAL(7,2),           -- configured pressure unit: tenths of
                                             -- a hPa, hundredths of an inHg
  tendency           VARCHAR(8),
  forecast           VARCHAR(8),
  KEY by_time (timestamp)
);
