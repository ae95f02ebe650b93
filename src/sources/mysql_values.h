#pragma once
// The values that travel between the services and the server: what a statement's "?" may be
// bound to, and the client's date-times and integer texts converted to and from ours.

#include <mariadb/mysql.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"

namespace tidewell {

// DATE and DATETIME values, read and written in the machine's local time zone.
using SqlTime = std::chrono::system_clock::time_point;

// One value bound to a "?" of a statement.
using SqlParam = std::variant<std::nullptr_t, std::string, int64_t, SqlTime>;

// Conversions between the client's broken-down date-times and time points, in local time.
MYSQL_TIME ToMysqlTime(SqlTime t);
Result<SqlTime> FromMysqlTime(const MYSQL_TIME& t);

// The integer a column's text holds: optional sign and decimal digits only, within 64 bits.
std::optional<int64_t> ParseSqlInteger(std::string_view text);

}  // namespace tidewell
