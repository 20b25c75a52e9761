// The embedded back end: one SQLite file, written by one process at a time
// (WAL journal, so readers in other processes go on while it writes).
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "server/sql_db.h"

namespace {

// How long a statement waits on another connection's lock before failing with SQLITE_BUSY: 15
// seconds.
constexpr int kBusyTimeoutMs = 15000;

class CSqliteConnection final : public CSqlConnection {
public:
    // Folders come first because SQLITE_OPEN_CREATE creates only the file. NOMUTEX turns off
    // SQLite's locking of the connection, so one thread at a time must use it. sqlite3_open_v2 may
    // return a handle even on failure, so its message is read before it is closed.
    explicit CSqliteConnection(const std::string& path) {
        MakeParentFolders(path);
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw CDbError("cannot open " + path + ": " + message);
        }
        // WAL lets readers continue during a write; synchronous=NORMAL syncs at checkpoints rather
        // than at every commit.
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        ExecuteScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    }
    ~CSqliteConnection() override { sqlite3_close(db_); }

    ESqlDialect Dialect() const override { return ESqlDialect::SQLite; }

    std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlParam>& params) override {
        std::vector<SqlRow> rows;
        Run(sql, params, &rows);
        return rows;
    }

    int64_t Execute(const std::string& sql, const std::vector<SqlParam>& params) override {
        Run(sql, params, nullptr);
        // sqlite3_changes counts rows changed by the most recent INSERT, UPDATE or DELETE; other
        // statements leave the earlier count in place.
        return sqlite3_changes(db_);
    }

    // sqlite3_exec runs the statements of the text in order and stops at the first error; the
    // message it allocates is copied, then freed before throwing.
    void ExecuteScript(const std::string& sql) override {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
            sqlite3_free(error);
            throw CDbError(message);
        }
    }

    // IMMEDIATE takes the write lock at BEGIN, so a second writer waits on the busy timeout
    // instead of both holding read locks that neither can upgrade.
    void BeginWrite() override { Execute("BEGIN IMMEDIATE", {}); }

private:
    // Creates each ancestor folder of path, searching from the second character so a leading "/"
    // is not tried as an empty name; "/a/b/c.sqlite" makes "/a", then "/a/b". Folders that already
    // exist are accepted.
    static void MakeParentFolders(const std::string& path) {
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                throw CDbError("cannot create " + folder + ": " + std::strerror(errno));
        }
    }

    void Run(const std::string& sql, const std::vector<SqlParam>& params, std::vector<SqlRow>* rows) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
            throw CDbError(sqlite3_errmsg(db_));
        // Finalizes the statement on every way out, including throws from stepping.
        struct Finalizer {
            sqlite3_stmt* s;
            ~Finalizer() { sqlite3_finalize(s); }
        } finalizer{statement};
        // Binds by name "$1", "$2", ..., so the same SQL text serves PostgreSQL; a parameter the
        // statement never names is skipped.
        for (size_t i = 0; i < params.size(); ++i) {
            // Built piece by piece: GCC 12 warns falsely (-Wrestrict) on "$" + std::string in Release.
            std::string name = "$";
            name += std::to_string(i + 1);
            const int index = sqlite3_bind_parameter_index(statement, name.c_str());
            if (index == 0) continue;
            const SqlParam& param = params[i];
            if (const auto* number = std::get_if<int64_t>(&param)) {
                sqlite3_bind_int64(statement, index, *number);
            } else if (const auto* text = std::get_if<std::string>(&param)) {
                // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the binding does not
                // rely on params during stepping.
                sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            } else if (const auto* blob = std::get_if<SBlob>(&param)) {
                sqlite3_bind_blob(statement, index, blob->bytes.data(), static_cast<int>(blob->bytes.size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(statement, index);
            }
        }
        // Steps until SQLITE_DONE; for Execute, rows are stepped past and discarded.
        for (;;) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) return;
            if (step != SQLITE_ROW) throw CDbError(sqlite3_errmsg(db_));
            if (rows == nullptr) continue;
            SqlRow& row = rows->emplace_back();
            const int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) {
                SSqlValue& value = row.emplace_back();
                const int type = sqlite3_column_type(statement, c);
                if (type == SQLITE_NULL) continue;
                // Blob columns keep their raw bytes and everything else is read as text, so
                // integers come back as digits just as from PostgreSQL. The length is taken after
                // the pointer so it matches the converted form; a null pointer, as for an empty
                // blob, is stored as an empty string, not NULL.
                const void* bytes = type == SQLITE_BLOB ? sqlite3_column_blob(statement, c)
                                                        : static_cast<const void*>(sqlite3_column_text(statement, c));
                const int length = sqlite3_column_bytes(statement, c);
                value.value.emplace(static_cast<const char*>(bytes), bytes != nullptr ? static_cast<size_t>(length) : 0);
            }
        }
    }

    sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<CSqlConnection> OpenSqliteConnection(const std::string& path) {
    return std::make_unique<CSqliteConnection>(path);
}
