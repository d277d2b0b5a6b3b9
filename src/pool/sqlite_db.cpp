/*
 * Wraps the SQLite C API in two owning classes. SqliteDatabase opens one connection, prepares
 * statements and closes the connection on destruction. SqliteStatement binds, steps and reads one
 * prepared statement and finalizes it on destruction. Every failing call becomes an SqliteError
 * carrying the primary result code and the library's message. A statement holds the raw connection
 * pointer to read messages from, so it must not outlive the database that prepared it.
 */
#include "pool/sqlite_db.h"

#include <sqlite3.h>

namespace pv::pool {

namespace {

[[noreturn]] void Fail(sqlite3* db, int code) {
    // Extended result codes are turned on at open, and their low byte is the primary code. For
    // example, SQLITE_BUSY_SNAPSHOT reports as SQLITE_BUSY.
    throw SqliteError(code & 0xFF, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

void Check(sqlite3* db, int code) {
    if (code != SQLITE_OK) {
        Fail(db, code);
    }
}

} // namespace

SqliteDatabase::SqliteDatabase(const std::string& path, bool readOnly, bool create, int busyMs) {
    // A read-only open never creates the file, whatever `create` says.
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (create && !readOnly) {
        flags |= SQLITE_OPEN_CREATE;
    }
    // Each connection is used by one thread at a time; no URI tricks in a user's path.
    flags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int opened = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (opened != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails. The message is copied before
        // closing, because closing frees it.
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(opened & 0xFF, message);
    }
    // SQLite retries a locked database for up to busyMs before a call fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, busyMs);
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close(db_);
}

void SqliteDatabase::Exec(std::string_view sql) {
    char* error = nullptr;
    // The copy supplies the terminating NUL that sqlite3_exec needs. Exec may run several
    // statements separated by semicolons.
    const int code = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
        // SQLite allocates the error text. It is copied first, then released with sqlite3_free.
        const std::string message = error != nullptr ? error : sqlite3_errstr(code);
        sqlite3_free(error);
        throw SqliteError(code & 0xFF, message);
    }
}

SqliteStatement SqliteDatabase::Prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    // Passing the length means no NUL is needed. Only the first statement in `sql` is compiled,
    // and any text after it is ignored.
    Check(db_, sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                  SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
    return SqliteStatement(db_, statement);
}

std::optional<std::int64_t> SqliteDatabase::QueryNumber(std::string_view sql) {
    SqliteStatement statement = Prepare(sql);
    // Both no row and a NULL first column give nothing. The statement is finalized when it leaves
    // scope.
    if (!statement.Step()) {
        return std::nullopt;
    }
    return statement.OptionalNumber(0);
}

int SqliteDatabase::Changes() {
    return sqlite3_changes(db_);
}

std::int64_t SqliteDatabase::LastInsertId() {
    return sqlite3_last_insert_rowid(db_);
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_)
    , statement_(other.statement_) {
    // Only one object may finalize the statement. sqlite3_finalize on null does nothing, so the
    // moved-from object's destructor is harmless.
    other.statement_ = nullptr;
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
    Check(db_, sqlite3_bind_int64(statement_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end right after
    // binding.
    Check(db_, sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::BindBlob(int index, std::string_view bytes) {
    Check(db_, sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                                 SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
    Check(db_, sqlite3_bind_null(statement_, index));
    return *this;
}

bool SqliteStatement::Step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    // Resetting on error lets the same statement be stepped again after the throw. Its bindings
    // are kept.
    sqlite3_reset(statement_);
    Fail(db_, code);
}

void SqliteStatement::Run() {
    while (Step()) {
    }
    // Clearing the bindings means the next use starts with every parameter NULL. If Step throws,
    // Reset is skipped.
    Reset();
}

void SqliteStatement::Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::int64_t SqliteStatement::Number(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::optional<std::int64_t> SqliteStatement::OptionalNumber(int column) const {
    if (IsNull(column)) {
        return std::nullopt;
    }
    return Number(column);
}

std::string SqliteStatement::Text(int column) const {
    return std::string(Bytes(column));
}

std::string_view SqliteStatement::Bytes(int column) const {
    // The pointer is fetched before the size, the order SQLite asks for. A NULL or empty column
    // gives a null pointer and so an empty view.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes != nullptr ? std::string_view(bytes, static_cast<std::size_t>(size))
                            : std::string_view();
}

bool SqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

} // namespace pv::pool
