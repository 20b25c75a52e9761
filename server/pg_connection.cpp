// The shared back end: PostgreSQL through libpq, so that several serve
// processes on several machines use one catalogue and one account table.
#include <libpq-fe.h>

#include <memory>

#include "server/sql_db.h"

namespace {

// OID of bytea in PostgreSQL's built-in types; Query compares each column's type with it to choose
// between hex decoding and plain text.
constexpr unsigned kByteaType = 17;

// Value of one hexadecimal digit in either case, or -1 for any other character so that DecodeBytea
// can reject the value.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// bytea in the text output format: "\x" and two hex digits a byte.
std::string DecodeBytea(const char* text, size_t length) {
    std::string bytes;
    // Text without the "\x" prefix is returned as it stands; with it, each pair of digits becomes
    // one byte, so "\x4142" gives "AB".
    if (length < 2 || text[0] != '\\' || text[1] != 'x') return std::string(text, length);
    bytes.reserve((length - 2) / 2);
    for (size_t i = 2; i + 1 < length; i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        // One bad digit fails the whole query instead of yielding partial bytes.
        if (high < 0 || low < 0) throw CDbError("malformed bytea value");
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// Lets unique_ptr free each PGresult with PQclear on every path out of Run and Query, including
// when Check throws.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

class CPostgresConnection final : public CSqlConnection {
public:
    // PQconnectdb returns a connection object even when connecting fails, so its error message is
    // copied before PQfinish frees it; Trimmed drops libpq's trailing newline.
    explicit CPostgresConnection(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            const std::string message = conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw CDbError("cannot connect to PostgreSQL: " + Trimmed(message));
        }
        // "relation already exists, skipping" and the like are no news.
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    }
    ~CPostgresConnection() override { PQfinish(conn_); }

    ESqlDialect Dialect() const override { return ESqlDialect::PostgreSQL; }

    // PQgetvalue points into the PGresult, so every value is copied into a std::string while
    // ResultPtr still holds it. Results come in text format (the last PQexecParams argument is 0),
    // so integers arrive as digits for SSqlValue::Int to parse.
    std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlParam>& params) override {
        ResultPtr result = Run(sql, params);
        std::vector<SqlRow> rows;
        const int count = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        rows.reserve(static_cast<size_t>(count));
        for (int r = 0; r < count; ++r) {
            SqlRow& row = rows.emplace_back();
            for (int c = 0; c < columns; ++c) {
                SSqlValue& value = row.emplace_back();
                // A NULL column leaves the optional empty, which keeps it distinct from an empty
                // string.
                if (PQgetisnull(result.get(), r, c)) continue;
                const char* text = PQgetvalue(result.get(), r, c);
                const size_t length = static_cast<size_t>(PQgetlength(result.get(), r, c));
                value.value = PQftype(result.get(), c) == kByteaType ? DecodeBytea(text, length)
                                                                    : std::string(text, length);
            }
        }
        return rows;
    }

    int64_t Execute(const std::string& sql, const std::vector<SqlParam>& params) override {
        ResultPtr result = Run(sql, params);
        // PQcmdTuples gives the affected row count as text; it is empty for commands such as
        // BEGIN, which then count as 0.
        const char* changed = PQcmdTuples(result.get());
        return changed[0] != '\0' ? std::stoll(changed) : 0;
    }

    // PQexec without parameters accepts several semicolon-separated statements, which the schema
    // script needs; PQexecParams takes only one.
    void ExecuteScript(const std::string& sql) override {
        ResultPtr result(PQexec(conn_, sql.c_str()));
        Check(result.get());
    }

    // Goes through Execute, so a failed BEGIN throws CDbError like any other statement.
    void BeginWrite() override { Execute("BEGIN", {}); }

    // PQstatus reports a bad connection after the link drops, which is how the pool learns to
    // replace it.
    bool Healthy() const override { return PQstatus(conn_) == CONNECTION_OK; }

private:
    static std::string Trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

    // A null result has the status PGRES_FATAL_ERROR, so the message is then read from the
    // connection instead.
    void Check(PGresult* result) const {
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw CDbError(Trimmed(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_)));
    }

    // texts owns the bytes each values pointer refers to and is sized up front, so no pointer
    // moves before PQexecParams reads them. Integers and strings go in text format; blobs use
    // format 1 (binary), so their bytes need no escaping. Parameter types are passed as null, so
    // the server infers them from where $1, $2, ... appear.
    ResultPtr Run(const std::string& sql, const std::vector<SqlParam>& params) {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        std::vector<int> lengths(params.size(), 0);
        std::vector<int> formats(params.size(), 0);
        for (size_t i = 0; i < params.size(); ++i) {
            const SqlParam& param = params[i];
            if (const auto* number = std::get_if<int64_t>(&param)) {
                texts[i] = std::to_string(*number);
            } else if (const auto* text = std::get_if<std::string>(&param)) {
                texts[i] = *text;
            } else if (const auto* blob = std::get_if<SBlob>(&param)) {
                texts[i] = blob->bytes;
                formats[i] = 1;
            } else {
                // A monostate parameter keeps a null pointer, which libpq sends as SQL NULL.
                continue;
            }
            values[i] = texts[i].data();
            lengths[i] = static_cast<int>(texts[i].size());
        }
        ResultPtr result(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                      lengths.data(), formats.data(), 0));
        Check(result.get());
        return result;
    }

    PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<CSqlConnection> OpenPostgresConnection(const std::string& url) {
    return std::make_unique<CPostgresConnection>(url);
}
