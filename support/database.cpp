/*
 * Turns connection settings, from the environment or from a server started here, into
 * configurations, configuration files and open connections. A db_settings becomes a station_config
 * through config_for, and that one form feeds both the sql client and the text that
 * write_configuration puts in a file. The sql class turns the error values of the db layer into
 * exceptions, and create_weather_database builds its tables through it. A private_server drives an
 * external script for start, restart and stop, and learns its settings and process id from files
 * in its directory.
 */
#include "support/database.h"

#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "support/process.h"

namespace quorvel {
namespace {

// The array size N is deduced and counts the terminating NUL, so the longest value that fits has N
// - 1 characters: a field of 16 takes 15. A longer one throws instead of being cut short.
template <std::size_t N>
void set_text(char (&field)[N], const std::string& value) {
  if (value.size() >= N) throw std::length_error("does not fit its field: " + value);
  value.copy(field, value.size());
  // std::string::copy writes no terminator, and the field still holds the rest of its default
  // text.
  field[value.size()] = '\0';
}

}  // namespace

std::optional<db_settings> db_from_environment() {
  const char* host = std::getenv("QUORVEL_MYSQL_HOST");
  const char* port = std::getenv("QUORVEL_MYSQL_PORT");
  const char* user = std::getenv("QUORVEL_MYSQL_USER");
  const char* password = std::getenv("QUORVEL_MYSQL_PASSWORD");
  // Only an unset variable counts as missing; one set to nothing is passed on as it is.
  if (!host || !port || !user || !password) return std::nullopt;
  return db_settings{host, user, password, static_cast<unsigned>(std::strtoul(port, nullptr, 10))};
}

station_config config_for(const db_settings& s) {
  station_config c = default_configuration;
  set_text(c.mysql_host, s.host);
  set_text(c.mysql_username, s.user);
  set_text(c.mysql_password, s.password);
  set_text(c.mysql_database, "");
  c.mysql_port = static_cast<int>(s.port);
  return c;
}

station_config config_for(const std::filesystem::path& file) {
  station_config c = default_configuration;
  set_text(c.sqlite_file, file.string());
  return c;
}

std::string_view backend_name(db::backend backend) {
  return backend == db::backend::sqlite ? "SQLite" : "MariaDB";
}

std::string database_lines(const station_config& db) {
  if (db::backend_of(db) == db::backend::sqlite) {
    return "SQLITE_FILE " + std::string(config_text(db.sqlite_file)) + "\n";
  }
  return "MYSQL_HOST " + std::string(config_text(db.mysql_host)) + "\nMYSQL_PORT " +
         std::to_string(db.mysql_port) + "\nMYSQL_USERNAME " +
         std::string(config_text(db.mysql_username)) + "\nMYSQL_PASSWORD " +
         std::string(config_text(db.mysql_password)) + "\nMYSQL_DATABASE " +
         std::string(config_text(db.mysql_database)) + "\n";
}

std::filesystem::path write_configuration(const std::filesystem::path& path,
                                          const std::string& device, const station_config& db,
                                          const std::string& extra) {
  // Opening truncates, so an earlier file at this path is replaced.
  std::ofstream out(path);
  out << "SERIAL_DEVICE " << device << "\n" << database_lines(db) << extra;
  // A failed open or write leaves the stream in a failed state, and flushing brings out errors of
  // text still buffered, so this one test covers them all.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  return path;
}

std::filesystem::path write_configuration(const std::filesystem::path& path,
                                          const std::string& device, const db_settings& db,
                                          const std::string& database, const std::string& extra) {
  station_config c = config_for(db);
  // A name too long for its field throws std::length_error here, before the file is touched.
  set_text(c.mysql_database, database);
  return write_configuration(path, device, c, extra);
}

std::string schema(const std::string& file) {
  const std::string path = QUORVEL_SOURCE_DIR "/sql/" + file;
  std::ifstream in(path, std::ios::binary);
  std::string schema(std::istreambuf_iterator<char>(in), {});
  // A missing file and an empty one both read as an empty string.
  if (schema.empty()) throw std::runtime_error("cannot read " + path);
  // Strips from the end only: ");" and a newline become ")", while a semicolon inside the text
  // stays. The cast is needed because isspace is undefined for negative char values.
  while (!schema.empty() &&
         (schema.back() == ';' || std::isspace(static_cast<unsigned char>(schema.back())))) {
    schema.pop_back();
  }
  return schema;
}

std::string weather_schema() {
  return schema("weather.sql");
}

// Drops all that the database held. The name goes into the statements unquoted, so it must be
// valid as a bare identifier. USE has to precede the schemas, which are run in the connection's
// default database.
void create_weather_database(sql& db, const std::string& name) {
  db.exec("DROP DATABASE IF EXISTS " + name);
  db.exec("CREATE DATABASE " + name);
  db.exec("USE " + name);
  db.exec(weather_schema());
  db.exec(schema("weather_history.sql"));
}

sql::sql(const db_settings& s) : sql(config_for(s)) {}

sql::sql(const station_config& c) {
  if (const db::error e = db::connect(c, &db_)) {
    throw std::runtime_error("cannot connect: " + e.text);
  }
}

void sql::exec(const std::string& statement) {
  if (const db::error e = db::execute(db_, statement); e) {
    throw std::runtime_error(statement + ": " + e.text);
  }
}

std::vector<sql_row> sql::rows(const std::string& query) {
  std::vector<sql_row> all;
  if (const db::error e = db::query(db_, query, &all); e) {
    throw std::runtime_error(query + ": " + e.text);
  }
  return all;
}

namespace {

const char* const private_mariadb = QUORVEL_SOURCE_DIR "/scripts/private-mariadb";

// Starting or stopping a server takes seconds; a minute means it hangs.
constexpr std::chrono::minutes script_limit{1};

}  // namespace

private_server::private_server(const std::filesystem::path& dir,
                               const std::vector<std::filesystem::path>& tls)
    : dir_(dir) {
  std::vector<std::string> argv = {private_mariadb, "start", dir.string()};
  if (!tls.empty()) {
    argv.emplace_back("--tls");
    for (const std::filesystem::path& file : tls) argv.push_back(file.string());
  }
  // run_logged opens its log inside this directory, so the directory must exist first.
  std::filesystem::create_directories(dir);
  if (run_logged(argv, dir / "script.log", script_limit) != 0) {
    // The destructor does not run for an object whose constructor throws, so whatever a failed or
    // timed-out start left behind is stopped here.
    run_logged({private_mariadb, "stop", dir.string()}, dir / "script.log", script_limit);
    throw std::runtime_error("private MariaDB did not start, see " + (dir / "script.log").string());
  }
  std::map<std::string, std::string> env;
  std::ifstream in(dir / "env");
  for (std::string line; std::getline(in, line);) {
    // Splits at the first equals sign, so a value may contain more of them: A=b=c gives A the
    // value b=c.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
  }
  settings_ = {env["QUORVEL_MYSQL_HOST"], env["QUORVEL_MYSQL_USER"], env["QUORVEL_MYSQL_PASSWORD"],
               static_cast<unsigned>(std::strtoul(env["QUORVEL_MYSQL_PORT"].c_str(), nullptr, 10))};
}

private_server::~private_server() {
  const pid_t server = pid();
  // The test also matters because pid() gives 0 when it reads no number, and kill with 0 would
  // signal the caller's whole process group.
  if (server > 0) kill(server, SIGCONT);  // a paused server cannot stop
  run_logged({private_mariadb, "stop", dir_.string()}, dir_ / "script.log", script_limit);
}

// Reads the file afresh on each call, so no id from before a restart is kept.
pid_t private_server::pid() const {
  std::ifstream in(dir_ / "mariadb.pid");
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// The settings read at the start are kept, so callers go on using the same host, port and account.
void private_server::restart() {
  if (run_logged({private_mariadb, "restart", dir_.string()}, dir_ / "script.log", script_limit) !=
      0) {
    throw std::runtime_error("private MariaDB did not restart, see " +
                             (dir_ / "script.log").string());
  }
}

}  // namespace quorvel
