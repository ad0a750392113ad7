-- The table the logger writes one row into per run. The first 18 columns
-- are the row in its fixed order (a table of those alone serves as well);
-- time_utc, after them, holds the same moment in UTC, which the local time
-- cannot tell in the hour that repeats when daylight saving time ends. The
-- logger fills it where the table has it. A table made before it can get
-- it with
--   ALTER TABLE weather ADD COLUMN time_utc DATETIME NULL, ADD KEY by_utc (time_utc);
-- (its old rows keep NULL there).
--
-- No key is unique: two readings may share their local time (that hour,
-- two runs in one second), and each is a row. A row counts as stored when
-- one equal to it in every column is there. The indexes serve queries by
-- time.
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
  time_utc           DATETIME,               -- the same moment in UTC
  KEY by_time (timestamp),
  KEY by_utc (time_utc)
);
