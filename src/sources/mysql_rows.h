#pragma once
// The rows of one executed statement, read one at a time through buffers bound to its columns.
// SQL is always a fixed text with "?" placeholders; values travel as bound parameters and are
// never spliced into the text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "sources/mysql_values.h"

namespace tidewell {

// The cause text when a query that must find a row finds none.
inline constexpr const char* kNoRowsText = "数据库中没有符合条件的记录";

class MysqlLease;
class MysqlPool;

// The rows of one executed statement. The statement's connection stays taken from the pool
// until this object is destroyed; then any unread rows are skipped and the connection goes
// back (or is closed, when it broke on the way).
class MysqlRows {
 public:
  MysqlRows(MysqlRows&&) noexcept;
  MysqlRows& operator=(MysqlRows&&) noexcept;
  ~MysqlRows();

  // Moves to the next row: false after the last one. An error here means the result set
  // ended with a failure (for example the connection was lost while rows were arriving).
  Result<bool> Next();

  // Accessors of the current row. Text and Int refuse NULL; NullableText gives nullopt for it.
  bool IsNull(size_t col) const;
  std::optional<std::string> NullableText(size_t col) const;
  Result<std::string> Text(size_t col) const;
  Result<int64_t> Int(size_t col) const;
  Result<SqlTime> Time(size_t col) const;

 private:
  friend class MysqlPool;
  struct State;
  explicit MysqlRows(std::unique_ptr<State> state);

  // Prepares `sql` on the leased connection (once per connection, then reused), binds `params`
  // to its placeholders in order, executes it and binds its columns. The error text is the
  // client library's or the server's message.
  static Result<MysqlRows> Execute(MysqlLease lease, std::string_view sql, std::vector<SqlParam> params);

  std::unique_ptr<State> state_;
};

}  // namespace tidewell
