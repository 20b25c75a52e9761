/*
 * Chooses the back end from the connection text, builds the default SQLite location, and provides
 * the value accessors and the transaction guard that rolls back unless Commit ran.
 */
#include "server/sql_db.h"

#include <cstdlib>

// The static empty string lets NULL be returned by reference.
const std::string& SSqlValue::Text() const {
    static const std::string empty;
    return value ? *value : empty;
}

// Parses leading decimal digits; NULL and text without digits give 0.
int64_t SSqlValue::Int() const { return value ? std::strtoll(value->c_str(), nullptr, 10) : 0; }

bool IsPostgresUrl(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::string DefaultDatabaseUrl() {
    std::string base;
    // A relative XDG_DATA_HOME is ignored; without HOME the path falls back to the current folder.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.local/share";
    }
    return base + "/melodex-idserver/catalogue.sqlite";
}

std::unique_ptr<CSqlConnection> OpenPostgresConnection(const std::string& url);
std::unique_ptr<CSqlConnection> OpenSqliteConnection(const std::string& path);

std::unique_ptr<CSqlConnection> OpenSqlConnection(const std::string& url) {
    if (IsPostgresUrl(url)) return OpenPostgresConnection(url);
    const std::string prefix = "sqlite:";
    return OpenSqliteConnection(url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : url);
}

CSqlTransaction::~CSqlTransaction() {
    if (done_) return;
    try {
        // The catch keeps an exception from leaving the destructor.
        db_.Execute("ROLLBACK");
    } catch (const CDbError&) {
        // The connection is gone; the server rolled back for us.
    }
}

// done_ is set only after COMMIT succeeds, so a failed commit still leads to ROLLBACK in the
// destructor.
void CSqlTransaction::Commit() {
    db_.Execute("COMMIT");
    done_ = true;
}
