/*
 * Keeps the song catalogue, its change log, the user accounts and the catalogue's identity in
 * SQLite or PostgreSQL behind one interface. The first connection picks the SQL dialect and
 * creates the schema. Every later call leases a pooled connection through CLease, which hands it
 * back afterwards unless it is unhealthy. Each song's frames are packed into a little-endian blob.
 * PutSong logs each removal and addition in the changes table inside the same transaction, and
 * ChangesSince and ForEachSongFrames give a follower what it needs to replay the log.
 */
#include "server/catalogue_store.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace {

// Page size for the keyset paging in ForEachSongFrames.
constexpr int64_t kRebuildBatch = 500;
// Serialises schema creation between processes that start together.
constexpr int64_t kSchemaLockKey = 0x4D656C6F;

const char* const kSqliteSchema = R"(
CREATE TABLE IF NOT EXISTS songs(
  id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, md5 TEXT NOT NULL,
  file_size INTEGER NOT NULL, length_seconds INTEGER NOT NULL, bitrate INTEGER NOT NULL, modified INTEGER NOT NULL,
  title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL, year TEXT NOT NULL, genre TEXT NOT NULL,
  comment TEXT NOT NULL, copyright TEXT NOT NULL, url TEXT NOT NULL, track INTEGER NOT NULL, disc INTEGER NOT NULL,
  frame_count INTEGER NOT NULL, frames BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS songs_md5 ON songs(md5);
CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, song_id INTEGER NOT NULL, added INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY, hash TEXT NOT NULL, identifications_left INTEGER NOT NULL,
  intro INTEGER NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
)";

const char* const kPostgresSchema = R"(
CREATE TABLE IF NOT EXISTS songs(
  id BIGSERIAL PRIMARY KEY, path TEXT NOT NULL UNIQUE, md5 TEXT NOT NULL,
  file_size BIGINT NOT NULL, length_seconds INTEGER NOT NULL, bitrate INTEGER NOT NULL, modified BIGINT NOT NULL,
  title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL, year TEXT NOT NULL, genre TEXT NOT NULL,
  comment TEXT NOT NULL, copyright TEXT NOT NULL, url TEXT NOT NULL, track INTEGER NOT NULL, disc INTEGER NOT NULL,
  frame_count INTEGER NOT NULL, frames BYTEA NOT NULL);
CREATE INDEX IF NOT EXISTS songs_md5 ON songs(md5);
CREATE TABLE IF NOT EXISTS changes(seq BIGSERIAL PRIMARY KEY, song_id BIGINT NOT NULL, added INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY, hash TEXT NOT NULL, identifications_left BIGINT NOT NULL,
  intro INTEGER NOT NULL, created BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
)";

// The frames blob is left out, so looking songs up by path, id or digest never reads it.
// SongFromRow reads the columns by these positions.
const char* const kSongColumns =
    "id, path, md5, file_size, length_seconds, bitrate, modified, title, artist, album, year, genre, comment, "
    "copyright, url, track, disc, frame_count";

SSongRecord SongFromRow(const SqlRow& row) {
    SSongRecord song;
    song.id = row[0].Int();
    song.path = row[1].Text();
    song.md5 = row[2].Text();
    song.fileSize = row[3].Int();
    song.lengthSeconds = static_cast<int32_t>(row[4].Int());
    song.bitrate = static_cast<int32_t>(row[5].Int());
    song.modified = row[6].Int();
    song.title = row[7].Text();
    song.artist = row[8].Text();
    song.album = row[9].Text();
    song.year = row[10].Text();
    song.genre = row[11].Text();
    song.comment = row[12].Text();
    song.copyright = row[13].Text();
    song.url = row[14].Text();
    song.track = static_cast<int32_t>(row[15].Int());
    song.disc = static_cast<int32_t>(row[16].Int());
    song.frameCount = static_cast<int32_t>(row[17].Int());
    return song;
}

// Reads the columns in kUserColumns order; intro is stored as 0 or 1.
SUserRecord UserFromRow(const SqlRow& row) {
    return SUserRecord{row[0].Text(), row[1].Text(), row[2].Int(), row[3].Int() != 0, row[4].Int()};
}

const char* const kUserColumns = "name, hash, identifications_left, intro, created";

// Writes the low byte first: 44,100 (0xAC44) becomes 0x44, 0xAC, 0x00, 0x00.
void PutLE(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads bytes bytes low byte first; with bytes = 2 it yields a 16-bit value.
uint32_t GetLE(const unsigned char* in, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

// Two 32-bit fields, rate and timeValue, then 2 bytes for each of the kFrameValues values.
constexpr size_t kPackedFrameBytes = 8 + 2 * kFrameValues;

std::string RandomIdentity() {
    std::random_device random;
    char text[33];
    // Four random 32-bit values, 8 hex digits each, make 32 characters. Each snprintf writes its
    // NUL where the next one starts, and the last NUL lands in text[32].
    for (int i = 0; i < 4; ++i) std::snprintf(text + 8 * i, 9, "%08x", static_cast<unsigned>(random()));
    return std::string(text, 32);
}

}  // namespace

std::string PackFrames(const std::vector<SFrame>& frames) {
    std::string out;
    out.reserve(frames.size() * kPackedFrameBytes);
    for (const SFrame& frame : frames) {
        PutLE(out, static_cast<uint32_t>(frame.rate));
        PutLE(out, static_cast<uint32_t>(frame.timeValue));
        for (uint16_t value : frame.values) {
            out.push_back(static_cast<char>(value & 0xFF));
            out.push_back(static_cast<char>(value >> 8));
        }
    }
    return out;
}

std::vector<SFrame> UnpackFrames(const std::string& bytes) {
    // A trailing part shorter than one frame is dropped, and an empty blob gives no frames.
    std::vector<SFrame> frames(bytes.size() / kPackedFrameBytes);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (SFrame& frame : frames) {
        frame.rate = static_cast<int32_t>(GetLE(in, 4));
        frame.timeValue = static_cast<int32_t>(GetLE(in + 4, 4));
        for (int j = 0; j < kFrameValues; ++j) frame.values[j] = static_cast<uint16_t>(GetLE(in + 8 + 2 * j, 2));
        in += kPackedFrameBytes;
    }
    return frames;
}

// A connection borrowed from the pool for one call.
class CCatalogueStore::CLease {
public:
    // The connection goes back to the store when the lease leaves scope, also when a query throws.
    explicit CLease(CCatalogueStore& store) : store_(store), db_(store.Acquire()) {}
    ~CLease() { store_.Release(std::move(db_)); }
    CLease(const CLease&) = delete;
    CLease& operator=(const CLease&) = delete;
    CSqlConnection& operator*() { return *db_; }
    CSqlConnection* operator->() { return db_.get(); }

private:
    CCatalogueStore& store_;
    std::unique_ptr<CSqlConnection> db_;
};

// This first connection creates the schema and then becomes the first in the pool.
CCatalogueStore::CCatalogueStore(const std::string& url) : url_(url) {
    std::unique_ptr<CSqlConnection> db = OpenSqlConnection(url);
    dialect_ = db->Dialect();
    CreateSchema(*db);
    pool_.push_back(std::move(db));
}

CCatalogueStore::~CCatalogueStore() = default;

void CCatalogueStore::CreateSchema(CSqlConnection& db) {
    // A catalogue made afresh gets a new identity, so that a saved search
    // index is never taken for one of a database recreated at the same place.
    const auto createIdentity = [&] {
        db.Execute("INSERT INTO meta(key, value) VALUES('identity', $1) ON CONFLICT(key) DO NOTHING",
                   {RandomIdentity()});
        identity_ = db.Query("SELECT value FROM meta WHERE key = 'identity'").at(0)[0].Text();
    };
    if (dialect_ == ESqlDialect::SQLite) {
        db.ExecuteScript(kSqliteSchema);
        createIdentity();
        return;
    }
    // The advisory lock serialises schema creation across PostgreSQL processes. It is released on
    // both the failing and the succeeding path.
    db.Execute("SELECT pg_advisory_lock($1)", {kSchemaLockKey});
    try {
        db.ExecuteScript(kPostgresSchema);
        createIdentity();
    } catch (const CDbError&) {
        db.Execute("SELECT pg_advisory_unlock($1)", {kSchemaLockKey});
        throw;
    }
    db.Execute("SELECT pg_advisory_unlock($1)", {kSchemaLockKey});
}

std::unique_ptr<CSqlConnection> CCatalogueStore::Acquire() {
    {
        std::lock_guard lock(poolMutex_);
        // The lock covers only the pool. When the pool is empty, a new connection is opened
        // outside the lock, so the pool can grow to the number of calls made at once.
        if (!pool_.empty()) {
            std::unique_ptr<CSqlConnection> db = std::move(pool_.back());
            pool_.pop_back();
            return db;
        }
    }
    return OpenSqlConnection(url_);
}

void CCatalogueStore::Release(std::unique_ptr<CSqlConnection> connection) {
    // Unhealthy connections are not pooled; the unique_ptr destroys them when this returns.
    if (!connection || !connection->Healthy()) return;
    std::lock_guard lock(poolMutex_);
    pool_.push_back(std::move(connection));
}

std::optional<SSongRecord> CCatalogueStore::SongByPath(const std::string& path) {
    CLease db(*this);
    const auto rows = db->Query(std::string("SELECT ") + kSongColumns + " FROM songs WHERE path = $1", {path});
    if (rows.empty()) return std::nullopt;
    return SongFromRow(rows[0]);
}

std::optional<SSongRecord> CCatalogueStore::SongById(int64_t id) {
    CLease db(*this);
    const auto rows = db->Query(std::string("SELECT ") + kSongColumns + " FROM songs WHERE id = $1", {id});
    if (rows.empty()) return std::nullopt;
    return SongFromRow(rows[0]);
}

std::vector<SSongRecord> CCatalogueStore::SongsByDigest(const std::string& md5) {
    CLease db(*this);
    std::vector<SSongRecord> songs;
    // ORDER BY id returns the earliest row with a digest first.
    for (const SqlRow& row :
         db->Query(std::string("SELECT ") + kSongColumns + " FROM songs WHERE md5 = $1 ORDER BY id", {md5}))
        songs.push_back(SongFromRow(row));
    return songs;
}

int64_t CCatalogueStore::PutSong(const SSongRecord& song, const std::vector<SFrame>& frames) {
    CLease db(*this);
    CSqlTransaction transaction(*db);
    // Writers take turns on the change log, so a reader that has seen a
    // sequence number has seen every change below it.
    if (dialect_ == ESqlDialect::PostgreSQL) db->Execute("LOCK TABLE changes IN EXCLUSIVE MODE");
    // A song at the same path is replaced: its row is deleted and its removal logged before the
    // new row and its addition. The log then reads (n, old id, 0) followed by (n+1, new id, 1).
    const auto old = db->Query("SELECT id FROM songs WHERE path = $1", {song.path});
    if (!old.empty()) {
        const int64_t oldId = old[0][0].Int();
        db->Execute("DELETE FROM songs WHERE id = $1", {oldId});
        db->Execute("INSERT INTO changes(song_id, added) VALUES($1, 0)", {oldId});
    }
    const auto inserted = db->Query(
        "INSERT INTO songs(path, md5, file_size, length_seconds, bitrate, modified, title, artist, album, year, "
        "genre, comment, copyright, url, track, disc, frame_count, frames) VALUES($1, $2, $3, $4, $5, $6, $7, $8, "
        "$9, $10, $11, $12, $13, $14, $15, $16, $17, $18) RETURNING id",
        {song.path, song.md5, song.fileSize, int64_t{song.lengthSeconds}, int64_t{song.bitrate}, song.modified,
         song.title, song.artist, song.album, song.year, song.genre, song.comment, song.copyright, song.url,
         int64_t{song.track}, int64_t{song.disc}, static_cast<int64_t>(frames.size()), SBlob{PackFrames(frames)}});
    const int64_t id = inserted.at(0)[0].Int();
    db->Execute("INSERT INTO changes(song_id, added) VALUES($1, 1)", {id});
    // The song row and its log entries become visible together at commit.
    transaction.Commit();
    return id;
}

std::vector<SFrame> CCatalogueStore::FramesOf(int64_t songId) {
    CLease db(*this);
    const auto rows = db->Query("SELECT frames FROM songs WHERE id = $1", {songId});
    // A song deleted after its change was logged yields no frames rather than an error.
    if (rows.empty()) return {};
    return UnpackFrames(rows[0][0].Text());
}

int64_t CCatalogueStore::ForEachSongFrames(
    const std::function<void(int64_t, const std::vector<SFrame>&)>& visit) {
    CLease db(*this);
    // The log position is read before the songs, so ChangesSince later replays every change after
    // it. A song added in between may be visited here and also replayed.
    const int64_t upTo = db->Query("SELECT COALESCE(MAX(seq), 0) FROM changes").at(0)[0].Int();
    int64_t after = 0;
    for (;;) {
        // Each page starts after the last id seen, 500 rows at a time, and the loop ends on the
        // first page shorter than that.
        const auto rows = db->Query("SELECT id, frames FROM songs WHERE id > $1 ORDER BY id LIMIT $2",
                                    {after, kRebuildBatch});
        for (const SqlRow& row : rows) visit(row[0].Int(), UnpackFrames(row[1].Text()));
        if (static_cast<int64_t>(rows.size()) < kRebuildBatch) break;
        after = rows.back()[0].Int();
    }
    return upTo;
}

std::vector<SCatalogueChange> CCatalogueStore::ChangesSince(int64_t seq, int64_t limit) {
    CLease db(*this);
    std::vector<SCatalogueChange> changes;
    for (const SqlRow& row :
         db->Query("SELECT seq, song_id, added FROM changes WHERE seq > $1 ORDER BY seq LIMIT $2", {seq, limit}))
        changes.push_back(SCatalogueChange{row[0].Int(), row[1].Int(), row[2].Int() != 0});
    return changes;
}

bool CCatalogueStore::AddUser(const SUserRecord& user) {
    CLease db(*this);
    // An existing name conflicts and nothing is inserted, so the result is false.
    return db->Execute(
               "INSERT INTO users(name, hash, identifications_left, intro, created) VALUES($1, $2, $3, $4, $5) "
               "ON CONFLICT(name) DO NOTHING",
               {user.name, user.hash, user.identificationsLeft, int64_t{user.intro ? 1 : 0}, user.created}) == 1;
}

std::optional<SUserRecord> CCatalogueStore::User(const std::string& name) {
    CLease db(*this);
    const auto rows = db->Query(std::string("SELECT ") + kUserColumns + " FROM users WHERE name = $1", {name});
    if (rows.empty()) return std::nullopt;
    return UserFromRow(rows[0]);
}

bool CCatalogueStore::SetIdentificationsLeft(const std::string& name, int64_t left) {
    CLease db(*this);
    // False when no user has that name.
    return db->Execute("UPDATE users SET identifications_left = $2 WHERE name = $1", {name, left}) == 1;
}

bool CCatalogueStore::RemoveUser(const std::string& name) {
    CLease db(*this);
    // False when no user has that name.
    return db->Execute("DELETE FROM users WHERE name = $1", {name}) == 1;
}

std::vector<SUserRecord> CCatalogueStore::Users() {
    CLease db(*this);
    std::vector<SUserRecord> users;
    for (const SqlRow& row : db->Query(std::string("SELECT ") + kUserColumns + " FROM users ORDER BY name"))
        users.push_back(UserFromRow(row));
    return users;
}

EUseResult CCatalogueStore::UseIdentification(const std::string& name) {
    CLease db(*this);
    // Checking and decrementing in one statement keeps identifications_left from going below zero
    // when uses overlap.
    if (db->Execute("UPDATE users SET identifications_left = identifications_left - 1 "
                    "WHERE name = $1 AND identifications_left > 0",
                    {name}) == 1)
        return EUseResult::Used;
    // No row changed means the user is missing or has no identifications left. With 1 left, the
    // first call is Used and leaves 0, and the next call is Exhausted.
    return db->Query("SELECT 1 FROM users WHERE name = $1", {name}).empty() ? EUseResult::NoSuchUser
                                                                            : EUseResult::Exhausted;
}

SStoreStats CCatalogueStore::Stats() {
    CLease db(*this);
    SStoreStats stats;
    // COALESCE turns the NULL sum of an empty table into 0.
    const auto songs = db->Query("SELECT COUNT(*), COALESCE(SUM(frame_count), 0) FROM songs");
    stats.songs = songs.at(0)[0].Int();
    stats.frames = songs.at(0)[1].Int();
    // Summing the 0/1 intro column counts the introductory accounts.
    const auto users = db->Query("SELECT COUNT(*), COALESCE(SUM(intro), 0) FROM users");
    stats.users = users.at(0)[0].Int();
    stats.introUsers = users.at(0)[1].Int();
    return stats;
}
