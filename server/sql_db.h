#pragma once
// One database connection, SQLite or PostgreSQL, behind the few calls the
// catalogue store needs. Statements are written once for both: parameters
// are $1, $2, ... and results come back as text or bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// A failure of the database (connection, statement, constraint).
class CDbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SBlob {
    std::string bytes;
};

// A parameter: NULL, an integer, a text or bytes.
using SqlParam = std::variant<std::monostate, int64_t, std::string, SBlob>;

// A result value; absent for NULL.
struct SSqlValue {
    std::optional<std::string> value;
    bool IsNull() const { return !value.has_value(); }
    const std::string& Text() const;
    int64_t Int() const;
};
using SqlRow = std::vector<SSqlValue>;

enum class ESqlDialect { SQLite, PostgreSQL };

class CSqlConnection {
public:
    virtual ~CSqlConnection() = default;
    virtual ESqlDialect Dialect() const = 0;
    // Runs one statement; rows of its result (bytea and BLOB values as raw bytes).
    virtual std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlParam>& params = {}) = 0;
    // Runs one statement; the number of rows it changed.
    virtual int64_t Execute(const std::string& sql, const std::vector<SqlParam>& params = {}) = 0;
    // Several statements without parameters (schema).
    virtual void ExecuteScript(const std::string& sql) = 0;
    // A transaction that writes: taken at once, so two writers never deadlock.
    virtual void BeginWrite() = 0;
    // False once the connection is lost; the pool then opens a new one.
    virtual bool Healthy() const { return true; }
};

// "postgresql://..." or "postgres://..." opens PostgreSQL; "sqlite:PATH" or
// any other text a SQLite file (created with its folder when missing).
std::unique_ptr<CSqlConnection> OpenSqlConnection(const std::string& url);
bool IsPostgresUrl(const std::string& url);
// The default catalogue: $XDG_DATA_HOME/melodex-idserver/catalogue.sqlite.
std::string DefaultDatabaseUrl();

// Commits on Commit(), rolls back when it goes out of scope before.
class CSqlTransaction {
public:
    explicit CSqlTransaction(CSqlConnection& db) : db_(db) { db_.BeginWrite(); }
    ~CSqlTransaction();
    CSqlTransaction(const CSqlTransaction&) = delete;
    CSqlTransaction& operator=(const CSqlTransaction&) = delete;
    void Commit();

private:
    CSqlConnection& db_;
    bool done_ = false;
};
