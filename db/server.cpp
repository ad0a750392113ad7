// The MariaDB/MySQL server, through MariaDB Connector/C: the one file that
// knows its client library.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <cstdlib>

#include "config/config.h"
#include "db/backend.h"

namespace quorvel::db {
namespace {

// The table by the server's names for its errors.
static_assert(permanent_server_errors[0].number == ER_BAD_NULL_ERROR);
// Each row is checked by its index, so swapping any of these rows stops the build instead of
// quietly changing which failures count as permanent.
static_assert(permanent_server_errors[1].number == ER_DUP_ENTRY);
static_assert(permanent_server_errors[2].number == ER_WARN_DATA_OUT_OF_RANGE);
static_assert(permanent_server_errors[3].number == WARN_DATA_TRUNCATED);
static_assert(permanent_server_errors[4].number == ER_TRUNCATED_WRONG_VALUE);
static_assert(permanent_server_errors[5].number == ER_TRUNCATED_WRONG_VALUE_FOR_FIELD);
static_assert(permanent_server_errors[6].number == ER_ILLEGAL_VALUE_FOR_TYPE);
static_assert(permanent_server_errors[7].number == ER_DATA_TOO_LONG);
static_assert(permanent_server_errors[8].number == ER_DATA_OUT_OF_RANGE);
static_assert(permanent_server_errors[9].number == ER_CONSTRAINT_FAILED);

// A text field as the client library wants it: null when empty.
template <std::size_t N>
const char* option_text(const char (&field)[N]) {
  // The pointer returned is into the config's own array, so it is good only as long as that
  // config.
  return field[0] == '\0' ? nullptr : field;
}

// Tells the client library's own numbers from the server's, both bounds included.
// ER_NO_SUCH_TABLE, 1146, is the server's and gives false; a lost connection, 2013, gives true.
bool client_error(unsigned number) {
  return (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) || (number >= 5000 && number <= 5999);
}

// Every failure to connect names the server; later, those of the connection.
error error_of(MYSQL* db, const std::string& endpoint, bool connecting = false) {
  error e{failure_kind::none, mysql_errno(db), mysql_error(db)};
  // Without this a failed call that left no number would be classed as failure_kind::none.
  if (e.number == 0) {
    e.number = CR_UNKNOWN_ERROR;
    e.text = "Unknown error";
  }
  e.kind = server_error_kind(e.number);
  if (connecting || client_error(e.number)) e.text += " (" + endpoint + ")";
  return e;
}

// An empty variable counts as unset, so callers go on to their next source. The text belongs to
// the environment and is to be copied at once.
const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Frees the handle on each way out, a failed connect included.
struct close_mysql {
  void operator()(MYSQL* db) const { mysql_close(db); }
};

// One open connection behind the backend_session interface. It owns the handle and keeps the
// endpoint for error texts. Each method takes or frees its whole result before it returns, because
// the protocol accepts no new statement while one is pending.
class server_session final : public backend_session {
 public:
  server_session(std::unique_ptr<MYSQL, close_mysql> mysql, std::string endpoint)
      : mysql_(std::move(mysql)), endpoint_(std::move(endpoint)) {}

  // affected_rows is written only for a statement without a result set; after a failure or a
  // SELECT it keeps its old value.
  error execute(std::string_view statement, unsigned long long* affected_rows) override {
    MYSQL* m = mysql_.get();
    if (mysql_real_query(m, statement.data(), statement.size()) != 0) return error_of(m, endpoint_);
    // Columns mean that a result is waiting. It has to be fetched, even if only to be dropped, or
    // the next statement fails as out of sync.
    if (mysql_field_count(m) > 0) {
      MYSQL_RES* result = mysql_store_result(m);
      if (result == nullptr) return error_of(m, endpoint_);
      mysql_free_result(result);
    } else if (affected_rows != nullptr) {
      *affected_rows = mysql_affected_rows(m);
    }
    return {};
  }

  // Rows are streamed one at a time, so a large table need not fit in memory. The callback must
  // not run another statement on this session, and the views it gets are good only during the
  // call.
  error query_each(std::string_view query, const std::function<void(row_view)>& each) override {
    MYSQL* m = mysql_.get();
    if (mysql_real_query(m, query.data(), query.size()) != 0) return error_of(m, endpoint_);
    // Freed on return, after the return value is built, so the error below is still that of the
    // fetch.
    const std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> result(mysql_use_result(m),
                                                                  mysql_free_result);
    if (!result) {
      if (mysql_field_count(m) == 0) return {};  // not a query: no rows
      return error_of(m, endpoint_);
    }
    std::vector<std::optional<std::string_view>> fields(mysql_num_fields(result.get()));
    while (MYSQL_ROW r = mysql_fetch_row(result.get())) {
      // Lengths come from the library because a value may contain zero bytes.
      const unsigned long* lengths = mysql_fetch_lengths(result.get());
      for (std::size_t c = 0; c < fields.size(); ++c) {
        // SQL NULL becomes nullopt, while an empty string stays a view of length 0.
        fields[c] = r[c] == nullptr
                        ? std::nullopt
                        : std::optional<std::string_view>(std::in_place, r[c], lengths[c]);
      }
      each(row_view(fields));
    }
    // The rows end at the last one or at a failure; only the error number tells.
    return mysql_errno(m) != 0 ? error_of(m, endpoint_) : error{};
  }

  // LIMIT 0 brings the column descriptions without any row. This path appends to names, while the
  // fallback clears it first.
  error column_names(std::string_view table, std::vector<std::string>* names) override {
    MYSQL* m = mysql_.get();
    const std::string query = "SELECT * FROM " + quoted_name(table) + " LIMIT 0";
    if (mysql_real_query(m, query.data(), query.size()) != 0) {
      // Taken before the fallback, whose own query overwrites the error kept in the handle.
      error e = error_of(m, endpoint_);
      // A user that may insert but not read still sees the columns it may
      // write, in the information schema.
      if (e.kind == failure_kind::access_denied && granted_columns(table, names) &&
          !names->empty()) {
        return {};
      }
      // The fallback failed or found no column, so the first refusal is what the caller gets.
      names->clear();
      return e;
    }
    MYSQL_RES* result = mysql_store_result(m);
    if (result == nullptr) return error_of(m, endpoint_);
    const unsigned count = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    for (unsigned c = 0; c < count; ++c) names->emplace_back(fields[c].name, fields[c].name_length);
    // The names belong to the result, so they are copied out before it is freed.
    mysql_free_result(result);
    return {};
  }

  error begin_reading() override {
    for (const char* setup : {"SET NAMES utf8mb4", "START TRANSACTION READ ONLY"}) {
      if (error e = execute(setup, nullptr)) return e;
    }
    return {};
  }

  std::string quoted_name(std::string_view name) const override {
    return quoted_identifier(name, '`');
  }

  // Unlike =, this is true for two NULLs and never yields NULL itself.
  std::string_view null_safe_equal() const override { return "<=>"; }
  std::string_view no_table() const override { return " FROM DUAL"; }
  // A count of 14 gives "REGEXP '^[0-9]{14}$'", anchored at both ends. The column goes in as
  // given, so quoting it is up to the caller.
  std::string is_digits(std::string_view column, int count) const override {
    return std::string(column) + " REGEXP '^[0-9]{" + std::to_string(count) + "}$'";
  }

 private:
  // The columns of `table` in the session's database that the user has any
  // right to, in table order; false when the question fails.
  bool granted_columns(std::string_view table, std::vector<std::string>* names) {
    // Escaping can double every byte and adds a terminator: "it's" gets 9 bytes, of which the 5 of
    // "it\'s" remain after the resize.
    std::string literal(table.size() * 2 + 1, '\0');
    literal.resize(mysql_real_escape_string(mysql_.get(), literal.data(), table.data(),
                                            static_cast<unsigned long>(table.size())));
    const std::string query =
        "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
        "TABLE_NAME = '" +
        literal + "' ORDER BY ORDINAL_POSITION";
    names->clear();
    // An error is true when something failed, hence the negation. No rows is still a success here,
    // which is why column_names also checks for an empty list.
    return !query_each(query, [&](row_view r) {
      if (!r.empty() && r[0]) names->emplace_back(*r[0]);
    });
  }

  std::unique_ptr<MYSQL, close_mysql> mysql_;
  std::string endpoint_;
};

}  // namespace

// The table is searched before the switch. ER_DUP_ENTRY is found there and is permanent; a number
// in neither place is transient.
failure_kind server_error_kind(unsigned number) {
  if (number == 0) return failure_kind::none;
  const bool permanent =
      std::any_of(std::begin(permanent_server_errors), std::end(permanent_server_errors),
                  [number](const error_number& e) { return e.number == number; });
  if (permanent) return failure_kind::permanent;
  switch (number) {
    case ER_DBACCESS_DENIED_ERROR:
    case ER_ACCESS_DENIED_ERROR:
    case ER_TABLEACCESS_DENIED_ERROR:
    case ER_COLUMNACCESS_DENIED_ERROR:
    case ER_SPECIFIC_ACCESS_DENIED_ERROR:
    case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
      return failure_kind::access_denied;
    case ER_NO_SUCH_TABLE:
      return failure_kind::missing_table;
    default:
      return failure_kind::transient;
  }
}

// Mirrors the client library's choice of socket or port for use in messages; server_connect hands
// the library the configured host and port, not this text.
std::string server_endpoint(const station_config& config) {
  const std::string_view host = config_text(config.mysql_host);
  if (host.empty() || host == "localhost") {
    const char* socket = environment("MYSQL_UNIX_PORT");
    if (socket == nullptr) socket = environment("MARIADB_UNIX_PORT");
    return std::string("server socket ") + (socket != nullptr ? socket : MARIADB_UNIX_ADDR);
  }
  std::string port = std::to_string(config.mysql_port);
  // Port 0 leaves the choice to the library, so the text follows its defaults.
  if (config.mysql_port == 0) {
    const char* from_environment = environment("MYSQL_TCP_PORT");
    port = from_environment != nullptr ? from_environment : std::to_string(MARIADB_PORT);
  }
  // An IPv6 address in brackets, so that its colons are not taken for the port's.
  const bool ipv6 = host.find(':') != std::string_view::npos;
  // Host ::1 with port 3306 becomes "server [::1]:3306".
  std::string endpoint = "server ";
  if (ipv6) endpoint += '[';
  endpoint += host;
  if (ipv6) endpoint += ']';
  endpoint += ':';
  endpoint += port;
  return endpoint;
}

// A statement may wait both to be sent and to be answered, so the two timeouts add up: 30 and 30
// allow 60 seconds.
limits server_limits(const station_config& config) {
  return {std::chrono::seconds(config.mysql_connect_timeout),
          std::chrono::seconds(config.mysql_read_timeout + config.mysql_write_timeout)};
}

// Sets *session only on success. The access mode is not used: both modes connect alike, and
// begin_reading makes the transaction read-only.
error server_connect(const station_config& config, access,
                     std::unique_ptr<backend_session>* session) {
  const std::string endpoint = server_endpoint(config);
  std::unique_ptr<MYSQL, close_mysql> db(mysql_init(nullptr));
  // There is no handle to ask for an error, so it is put together by hand.
  if (!db) {
    return {failure_kind::transient, CR_OUT_OF_MEMORY,
            "Cannot initialize MySQL (" + endpoint + ")"};
  }

  // A server that accepts and never answers, or stops answering, must not
  // hold the run: every step of the protocol has its limit.
  const unsigned connect = static_cast<unsigned>(config.mysql_connect_timeout);
  const unsigned read = static_cast<unsigned>(config.mysql_read_timeout);
  const unsigned write = static_cast<unsigned>(config.mysql_write_timeout);
  // Options count only if set before mysql_real_connect.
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
    // Both go on together, so requiring TLS without naming a CA also asks for the certificate
    // check.
    mysql_options(db.get(), MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_options(db.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  }

  // An empty database name is passed as null and selects none.
  if (mysql_real_connect(db.get(), config.mysql_host, config.mysql_username, config.mysql_password,
                         option_text(config.mysql_database),
                         static_cast<unsigned>(config.mysql_port), nullptr, 0) == nullptr) {
    // The error is read while db still owns the handle; true makes even a refused password name
    // the server.
    return error_of(db.get(), endpoint, true);
  }
  *session = std::make_unique<server_session>(std::move(db), endpoint);
  return {};
}

// Initializing the library is not thread-safe, so this belongs before any thread that connects.
void server_threads_begin() {
  mysql_library_init(0, nullptr, nullptr);
}

// Belongs after the last session is closed, since closing still uses the library.
void server_threads_end() {
  mysql_library_end();
}

}  // namespace quorvel::db
