#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace pv::pool {

// An SQLite call that failed: the library's message and its primary result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message)
        : std::runtime_error(message)
        , code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

class SqliteStatement;

// One connection to an SQLite file, closed with the object.
class SqliteDatabase {
public:
    // `create`: make the file when it is missing. Waits up to `busyMs` for another
    // connection's lock.
    SqliteDatabase(const std::string& path, bool readOnly, bool create, int busyMs);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    void Exec(std::string_view sql);
    SqliteStatement Prepare(std::string_view sql);
    // The first column of the first row of a query, as a number; nothing without a row.
    std::optional<std::int64_t> QueryNumber(std::string_view sql);
    // Rows the last INSERT, UPDATE or DELETE changed.
    int Changes();
    // The row id the last INSERT made.
    std::int64_t LastInsertId();
    sqlite3* Handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// A prepared statement; bind, step, read, reset.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement)
        : db_(db)
        , statement_(statement) {}
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;

    // Parameters count from 1.
    SqliteStatement& Bind(int index, std::int64_t value);
    SqliteStatement& Bind(int index, std::string_view text);
    SqliteStatement& BindBlob(int index, std::string_view bytes);
    SqliteStatement& BindNull(int index);
    // True while there is a row to read; false when done.
    bool Step();
    // Runs a statement that returns no rows, then resets it for the next use.
    void Run();
    void Reset();

    std::int64_t Number(int column) const;
    std::optional<std::int64_t> OptionalNumber(int column) const;
    std::string Text(int column) const;
    // The column's bytes, valid until the next step or reset.
    std::string_view Bytes(int column) const;
    // The column's bytes into `text`, reusing its storage.
    void TextInto(int column, std::string& text) const { text.assign(Bytes(column)); }
    bool IsNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* statement_;
};

} // namespace pv::pool
