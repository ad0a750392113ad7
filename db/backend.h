// What each database backend of db/ provides behind connection: one file
// per backend (server.cpp, sqlite.cpp), each with its connect function.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace quorvel::db {

struct backend_session {
  virtual ~backend_session() = default;

  virtual error execute(std::string_view statement, unsigned long long* affected_rows) = 0;
  virtual error query_each(std::string_view query, const std::function<void(row_view)>& each) = 0;
  virtual error column_names(std::string_view table, std::vector<std::string>* names) = 0;
  virtual error begin_reading() = 0;

  virtual std::string quoted_name(std::string_view name) const = 0;
  // "<=>" or "IS".
  virtual std::string_view null_safe_equal() const = 0;
  // "" or " FROM DUAL": what a SELECT of literals alone needs before WHERE.
  virtual std::string_view no_table() const = 0;
  virtual std::string is_digits(std::string_view column, int count) const = 0;
};

error server_connect(const station_config& config, access mode,
                     std::unique_ptr<backend_session>* session);
std::string server_endpoint(const station_config& config);
limits server_limits(const station_config& config);
void server_threads_begin();
void server_threads_end();

error sqlite_connect(const station_config& config, access mode,
                     std::unique_ptr<backend_session>* session);
std::string sqlite_endpoint(const station_config& config);
limits sqlite_limits(const station_config& config);

}  // namespace quorvel::db
