#include "db/db.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvel {
namespace {

// The table by the server's names for its errors.
static_assert(permanent_db_errors[0].number == ER_BAD_NULL_ERROR);
static_assert(permanent_db_errors[1].number == ER_DUP_ENTRY);
static_assert(permanent_db_errors[2].number == ER_WARN_DATA_OUT_OF_RANGE);
static_assert(permanent_db_errors[3].number == WARN_DATA_TRUNCATED);
static_assert(permanent_db_errors[4].number == ER_TRUNCATED_WRONG_VALUE);
static_assert(permanent_db_errors[5].number == ER_TRUNCATED_WRONG_VALUE_FOR_FIELD);
static_assert(permanent_db_errors[6].number == ER_ILLEGAL_VALUE_FOR_TYPE);
static_assert(permanent_db_errors[7].number == ER_DATA_TOO_LONG);
static_assert(permanent_db_errors[8].number == ER_DATA_OUT_OF_RANGE);
static_assert(permanent_db_errors[9].number == ER_CONSTRAINT_FAILED);

// A text field as the client library wants it: null when empty.
template <std::size_t N>
const char* option_text(const char (&field)[N]) {
  return field[0] == '\0' ? nullptr : field;
}

bool client_error(unsigned number) {
  return (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) || (number >= 5000 && number <= 5999);
}

// Every failure to connect names the server; later, those of the connection.
db_error error_of(MYSQL* db, const std::string& endpoint, bool connecting = false) {
  db_error e{mysql_errno(db), mysql_error(db)};
  if (e.number == 0) {
    e.number = CR_UNKNOWN_ERROR;
    e.text = "Unknown error";
  }
  if (connecting || client_error(e.number)) e.text += " (server " + endpoint + ")";
  return e;
}

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

std::string db_endpoint(const station_config& config) {
  const std::string_view host = config_text(config.mysql_host);
  if (host.empty() || host == "localhost") {
    const char* socket = environment("MYSQL_UNIX_PORT");
    if (socket == nullptr) socket = environment("MARIADB_UNIX_PORT");
    return std::string("socket ") + (socket != nullptr ? socket : MARIADB_UNIX_ADDR);
  }
  std::string port = std::to_string(config.mysql_port);
  if (config.mysql_port == 0) {
    const char* from_environment = environment("MYSQL_TCP_PORT");
    port = from_environment != nullptr ? from_environment : std::to_string(MARIADB_PORT);
  }
  // An IPv6 address in brackets, so that its colons are not taken for the port's.
  const bool ipv6 = host.find(':') != std::string_view::npos;
  std::string endpoint;
  if (ipv6) endpoint += '[';
  endpoint += host;
  if (ipv6) endpoint += ']';
  endpoint += ':';
  endpoint += port;
  return endpoint;
}

db_error db_connect(const station_config& config, db_connection* connection) {
  const std::string endpoint = db_endpoint(config);
  std::unique_ptr<MYSQL, db_close> db(mysql_init(nullptr));
  if (!db) return {CR_OUT_OF_MEMORY, "Cannot initialize MySQL (server " + endpoint + ")"};

  // A server that accepts and never answers, or stops answering, must not
  // hold the run: every step of the protocol has its limit.
  const unsigned connect = static_cast<unsigned>(config.mysql_connect_timeout);
  const unsigned read = static_cast<unsigned>(config.mysql_read_timeout);
  const unsigned write = static_cast<unsigned>(config.mysql_write_timeout);
  mysql_options(db.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect);
  mysql_options(db.get(), MYSQL_OPT_READ_TIMEOUT, &read);
  mysql_options(db.get(), MYSQL_OPT_WRITE_TIMEOUT, &write);

  if (const char* ca = option_text(config.mysql_tls.ca))
    mysql_options(db.get(), MYSQL_OPT_SSL_CA, ca);
  if (const char* cert = option_text(config.mysql_tls.cert)) {
    mysql_options(db.get(), MYSQL_OPT_SSL_CERT, cert);
  }
  if (const char* key = option_text(config.mysql_tls.key))
    mysql_options(db.get(), MYSQL_OPT_SSL_KEY, key);
  // A CA named is a CA to check against: TLS without verification would let
  // anyone in the middle read the password.
  if (config.mysql_tls_required != 0 || config.mysql_tls.ca[0] != '\0') {
    const my_bool on = 1;
    mysql_options(db.get(), MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_options(db.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  }

  if (mysql_real_connect(db.get(), config.mysql_host, config.mysql_username, config.mysql_password,
                         option_text(config.mysql_database),
                         static_cast<unsigned>(config.mysql_port), nullptr, 0) == nullptr) {
    return error_of(db.get(), endpoint, true);
  }
  *connection = db_connection{std::move(db), endpoint};
  return {};
}

db_error db_execute(db_connection& db, std::string_view statement,
                    unsigned long long* affected_rows) {
  MYSQL* m = db.mysql.get();
  if (mysql_real_query(m, statement.data(), statement.size()) != 0) return error_of(m, db.endpoint);
  if (mysql_field_count(m) > 0) {
    MYSQL_RES* result = mysql_store_result(m);
    if (result == nullptr) return error_of(m, db.endpoint);
    mysql_free_result(result);
  } else if (affected_rows != nullptr) {
    *affected_rows = mysql_affected_rows(m);
  }
  return {};
}

db_error db_query(db_connection& db, std::string_view query, std::vector<db_row>* rows) {
  rows->clear();
  const db_error e = db_query_each(db, query, [&](db_row_view r) {
    db_row row;
    row.reserve(r.size());
    for (const std::optional<std::string_view>& field : r) {
      row.emplace_back(field ? std::optional<std::string>(*field) : std::nullopt);
    }
    rows->push_back(std::move(row));
  });
  if (e.number != 0) rows->clear();
  return e;
}

db_error db_query_each(db_connection& db, std::string_view query,
                       const std::function<void(db_row_view)>& each) {
  MYSQL* m = db.mysql.get();
  if (mysql_real_query(m, query.data(), query.size()) != 0) return error_of(m, db.endpoint);
  const std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> result(mysql_use_result(m),
                                                                mysql_free_result);
  if (!result) {
    if (mysql_field_count(m) == 0) return {};  // not a query: no rows
    return error_of(m, db.endpoint);
  }
  std::vector<std::optional<std::string_view>> fields(mysql_num_fields(result.get()));
  while (MYSQL_ROW r = mysql_fetch_row(result.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    for (std::size_t c = 0; c < fields.size(); ++c) {
      fields[c] = r[c] == nullptr
                      ? std::nullopt
                      : std::optional<std::string_view>(std::in_place, r[c], lengths[c]);
    }
    each(db_row_view(fields));
  }
  // The rows end at the last one or at a failure; only the error number tells.
  return mysql_errno(m) != 0 ? error_of(m, db.endpoint) : db_error{};
}

db_error db_column_names(db_connection& db, std::string_view table,
                         std::vector<std::string>* names) {
  names->clear();
  MYSQL* m = db.mysql.get();
  const std::string query = "SELECT * FROM " + db_quoted_name(table) + " LIMIT 0";
  if (mysql_real_query(m, query.data(), query.size()) != 0) return error_of(m, db.endpoint);
  MYSQL_RES* result = mysql_store_result(m);
  if (result == nullptr) return error_of(m, db.endpoint);
  const unsigned count = mysql_num_fields(result);
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  for (unsigned c = 0; c < count; ++c) names->emplace_back(fields[c].name, fields[c].name_length);
  mysql_free_result(result);
  return {};
}

std::string db_quoted_name(std::string_view name) {
  std::string quoted = "`";
  for (const char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  quoted += '`';
  return quoted;
}

std::string insert_unless_stored(std::string_view table, std::span<const std::string> columns,
                                 std::span<const std::string_view> values) {
  const std::string name = db_quoted_name(table);
  std::string select;
  std::string equal;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      select += ',';
      equal += " AND ";
    }
    select += values[i];
    equal += db_quoted_name(columns[i]);
    equal += " <=> ";
    equal += values[i];
  }
  return "INSERT INTO " + name + " SELECT " + select +
         " FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM " + name + " WHERE " + equal + ")";
}

bool db_error_is_permanent(unsigned number) {
  return std::any_of(std::begin(permanent_db_errors), std::end(permanent_db_errors),
                     [number](const db_error_kind& e) { return e.number == number; });
}

}  // namespace quorvel
