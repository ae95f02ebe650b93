/*
 * Executes a statement on a leased connection and reads its rows one at a time. Execute binds the
 * parameters, runs the statement and ties one buffer to each result column; Next then fills those
 * buffers, and the accessors convert what they hold for the current row. The lease stays with the
 * rows until they are destroyed, so the connection serves no other query meanwhile. A failure in
 * the library's bind, execute or fetch calls gives the statement up, so that it is prepared afresh
 * next time.
 */
#include "sources/mysql_rows.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "sources/mysql_connection.h"
#include "sources/mysql_pool.h"

namespace tidewell {

namespace {

// First buffer per text column; longer values are fetched again at their real length.
constexpr unsigned long kFirstBufferSize = 256;

// Columns of other types, TIME and YEAR among them, are fetched as text.
bool IsDateType(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_NEWDATE;
}

struct ResultCloser {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Storage for the bound parameters; it must outlive mysql_stmt_execute.
struct ParamBinding {
  std::vector<MYSQL_BIND> binds;
  std::vector<unsigned long> lengths;
  std::vector<long long> integers;
  std::vector<MYSQL_TIME> times;

  // The vectors get their full size first and never grow, since the binds keep addresses into
  // them. Strings are not copied: their binds point into params, which must therefore live as long
  // as the binding.
  explicit ParamBinding(const std::vector<SqlParam>& params)
      : binds(params.size()), lengths(params.size()), integers(params.size()), times(params.size()) {
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      const SqlParam& p = params[i];
      if (std::holds_alternative<std::nullptr_t>(p)) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (const auto* s = std::get_if<std::string>(&p)) {
        lengths[i] = s->size();
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(s->data());
        b.buffer_length = s->size();
        b.length = &lengths[i];
      } else if (const auto* n = std::get_if<int64_t>(&p)) {
        integers[i] = *n;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
      } else {
        times[i] = ToMysqlTime(std::get<SqlTime>(p));
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &times[i];
      }
    }
  }
};

}  // namespace

// The lease is declared first and so destroyed last: unread rows are drained and the metadata
// freed before the connection goes back to the pool. The binds hold addresses into the vectors, so
// a buffer that is resized must be bound again.
struct MysqlRows::State {
  MysqlLease lease;
  MYSQL_STMT* stmt = nullptr;
  std::unique_ptr<MYSQL_RES, ResultCloser> meta;
  std::vector<std::string> names;
  std::vector<bool> date_column;
  std::vector<MYSQL_BIND> binds;
  std::vector<std::string> buffers;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> truncated;
  bool on_row = false;
  // Set at the end of the rows, after a failure and for a statement without a result set; while it
  // is false the destructor has rows to drain.
  bool finished = false;

  explicit State(MysqlLease l) : lease(std::move(l)) {}

  ~State() {
    if (!stmt) return;
    if (!finished) {
      // Unread rows must be read off the wire before the connection can serve anyone else.
      int rc;
      while ((rc = mysql_stmt_fetch(stmt)) == 0 || rc == MYSQL_DATA_TRUNCATED) {}
      // Fail clears stmt, which keeps the next step from freeing the result of a statement already
      // closed.
      if (rc != MYSQL_NO_DATA) Fail();
    }
    if (stmt) mysql_stmt_free_result(stmt);
  }

  // Gives the statement up and ends the rows; the statement's error.
  std::unexpected<Error> Fail() {
    // GiveUp closes the statement by dropping it from the connection's cache, so the pointer is
    // dead from here on.
    Error err = lease.Connection().GiveUp(stmt);
    stmt = nullptr;
    finished = true;
    on_row = false;
    return std::unexpected(std::move(err));
  }

  void BindColumn(size_t i) {
    MYSQL_BIND& b = binds[i];
    b = MYSQL_BIND{};
    // Receives the value's full length even when the buffer is shorter, which tells Next how far
    // to grow it.
    b.length = &lengths[i];
    b.is_null = &nulls[i];
    b.error = &truncated[i];
    if (date_column[i]) {
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &times[i];
      b.buffer_length = sizeof(MYSQL_TIME);
    } else {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = buffers[i].data();
      b.buffer_length = buffers[i].size();
    }
  }

  bool ExpectedColumn(size_t col) const { return on_row && col < binds.size(); }
};

MysqlRows::MysqlRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
MysqlRows::MysqlRows(MysqlRows&&) noexcept = default;
MysqlRows& MysqlRows::operator=(MysqlRows&&) noexcept = default;
MysqlRows::~MysqlRows() = default;

Result<MysqlRows> MysqlRows::Execute(MysqlLease lease, std::string_view sql, std::vector<SqlParam> params) {
  MysqlConnection& conn = lease.Connection();
  MYSQL_STMT* stmt = TRY(conn.Statement(sql));

  unsigned long expected = mysql_stmt_param_count(stmt);
  // Checked before binding because mysql_stmt_bind_param takes no count: it reads one bind per
  // placeholder and would run past a shorter array.
  if (expected != params.size()) {
    return std::unexpected(MakeError(fmt::format("expected {} parameters, got {}", expected, params.size())));
  }
  ParamBinding binding(params);
  if (!params.empty() && mysql_stmt_bind_param(stmt, binding.binds.data()) != 0)
    return std::unexpected(conn.GiveUp(stmt));
  if (mysql_stmt_execute(stmt) != 0) return std::unexpected(conn.GiveUp(stmt));

  auto state = std::make_unique<State>(std::move(lease));
  state->stmt = stmt;
  state->meta.reset(mysql_stmt_result_metadata(stmt));
  // Null stands for both "no result set" and a failure; the statement's error number tells them
  // apart.
  if (!state->meta) {
    // A statement without a result set (an INSERT, say) has no rows to read.
    if (mysql_stmt_errno(stmt) != 0) return state->Fail();
    state->finished = true;
    return MysqlRows(std::move(state));
  }

  unsigned int columns = mysql_num_fields(state->meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(state->meta.get());
  state->names.resize(columns);
  state->date_column.resize(columns);
  state->binds.resize(columns);
  state->buffers.resize(columns);
  state->times.resize(columns);
  state->lengths.resize(columns);
  state->nulls.resize(columns);
  state->truncated.resize(columns);
  for (unsigned int i = 0; i < columns; ++i) {
    state->names[i] = fields[i].name ? fields[i].name : "";
    state->date_column[i] = IsDateType(fields[i].type);
    if (!state->date_column[i]) state->buffers[i].resize(kFirstBufferSize);
    state->BindColumn(i);
  }
  if (mysql_stmt_bind_result(stmt, state->binds.data()) != 0) return state->Fail();
  return MysqlRows(std::move(state));
}

// A failure is returned once; calls after it, or after the last row, give false without touching
// the statement.
Result<bool> MysqlRows::Next() {
  State& s = *state_;
  if (s.finished || !s.stmt) return false;
  int rc = mysql_stmt_fetch(s.stmt);
  if (rc == MYSQL_NO_DATA) {
    s.finished = true;
    s.on_row = false;
    return false;
  }
  if (rc == 1) return s.Fail();
  if (rc == MYSQL_DATA_TRUNCATED) {
    // Grow the short buffers to the values' real lengths, keep them for the rows still to
    // come, and fetch just those columns again.
    bool rebound = false;
    for (size_t i = 0; i < s.binds.size(); ++i) {
      // A 300-byte value in a 256-byte buffer arrives cut off with length 300: the buffer grows to
      // 300 and the column is read again from offset 0. A later value of 280 bytes then fits at
      // once.
      if (s.date_column[i] || s.nulls[i] || s.lengths[i] <= s.buffers[i].size()) continue;
      s.buffers[i].resize(s.lengths[i]);
      s.BindColumn(i);
      rebound = true;
      if (mysql_stmt_fetch_column(s.stmt, &s.binds[i], static_cast<unsigned int>(i), 0) != 0) return s.Fail();
    }
    // The statement still knows the old buffer addresses; without this the next fetch could write
    // into freed memory.
    if (rebound && mysql_stmt_bind_result(s.stmt, s.binds.data()) != 0) return s.Fail();
  }
  s.on_row = true;
  return true;
}

// Also true when there is no current row or no such column, so NullableText gives nullopt for
// those too; Text reports them as errors.
bool MysqlRows::IsNull(size_t col) const { return !state_->ExpectedColumn(col) || state_->nulls[col]; }

std::optional<std::string> MysqlRows::NullableText(size_t col) const {
  const State& s = *state_;
  if (IsNull(col)) return std::nullopt;
  if (s.date_column[col]) {
    const MYSQL_TIME& t = s.times[col];
    if (t.time_type == MYSQL_TIMESTAMP_DATE) {
      return fmt::format("{:04d}-{:02d}-{:02d}", t.year, t.month, t.day);
    }
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  }
  // The buffer is usually longer than the value and may hold the tail of an earlier row, so the
  // fetched length decides where the text ends.
  return std::string(s.buffers[col].data(), s.lengths[col]);
}

Result<std::string> MysqlRows::Text(size_t col) const {
  if (!state_->ExpectedColumn(col)) {
    return std::unexpected(MakeError(fmt::format("no column {} in the current row", col)));
  }
  if (state_->nulls[col]) {
    return std::unexpected(MakeError(fmt::format("column {} is NULL", state_->names[col]), ErrorKind::kInvalidInput));
  }
  return *NullableText(col);
}

// Numbers are bound as text like other non-date columns and parsed here; NULL or a missing column
// fails in Text first.
Result<int64_t> MysqlRows::Int(size_t col) const {
  std::string text = TRY(Text(col));
  auto value = ParseSqlInteger(text);
  if (!value) {
    return std::unexpected(MakeError(fmt::format("column {}: \"{}\" is not an integer", state_->names[col], text),
                                     ErrorKind::kInvalidInput));
  }
  return *value;
}

Result<SqlTime> MysqlRows::Time(size_t col) const {
  const State& s = *state_;
  if (!s.ExpectedColumn(col)) {
    return std::unexpected(MakeError(fmt::format("no column {} in the current row", col)));
  }
  if (s.nulls[col])
    return std::unexpected(MakeError(fmt::format("column {} is NULL", s.names[col]), ErrorKind::kInvalidInput));
  // Only date columns fill times, so a text column is refused even if its text looks like a date.
  if (!s.date_column[col]) {
    return std::unexpected(
        MakeError(fmt::format("column {} is not a date-time", s.names[col]), ErrorKind::kInvalidInput));
  }
  auto t = TRY_WITH(FromMysqlTime(s.times[col]), fmt::format("column {}: ", s.names[col]));
  return t;
}

}  // namespace tidewell
