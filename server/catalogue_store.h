#pragma once
// What the service keeps: the catalogue of songs with their fingerprint
// frames, the change log that keeps the frame indexes of several serve
// processes in step, and the accounts. One implementation over SQLite or
// PostgreSQL; every call is safe from any thread (each borrows a connection
// of its own from a small pool).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/sql_db.h"

constexpr int kFrameValues = 32;

// One fingerprint frame as the engine makes it, with the sample rate of the
// rendering it came from and the token's time value.
struct SFrame {
    std::array<uint16_t, kFrameValues> values{};
    int32_t timeValue = 0;
    int32_t rate = 0;
};

struct SSongRecord {
    int64_t id = 0;
    std::string path;  // absolute, as the file system spells it
    std::string md5;   // the audio digest, 32 lowercase hex digits
    int64_t fileSize = 0;
    int32_t lengthSeconds = 0;
    int32_t bitrate = 0;
    int64_t modified = 0;  // the file's modification time, seconds
    // Tag values, UTF-8.
    std::string title, artist, album, year, genre, comment, copyright, url;
    int32_t track = 0;
    int32_t disc = 0;
    int32_t frameCount = 0;
};

struct SCatalogueChange {
    int64_t seq = 0;
    int64_t songId = 0;
    bool added = false;  // else removed
};

struct SUserRecord {
    std::string name;
    std::string hash;  // Argon2id, in libsodium's string form
    int64_t identificationsLeft = 0;
    bool intro = false;
    int64_t created = 0;  // seconds since the epoch
};

struct SStoreStats {
    int64_t songs = 0;
    int64_t frames = 0;
    int64_t users = 0;
    int64_t introUsers = 0;
};

enum class EUseResult { Used, Exhausted, NoSuchUser };

class CCatalogueStore {
public:
    // Opens (and on first use creates) the database the URL names.
    explicit CCatalogueStore(const std::string& url);
    ~CCatalogueStore();

    const std::string& Url() const { return url_; }
    ESqlDialect Dialect() const { return dialect_; }
    // Made once with the database: tells this catalogue from any other.
    const std::string& Identity() const { return identity_; }

    // Catalogue.
    std::optional<SSongRecord> SongByPath(const std::string& path);
    std::optional<SSongRecord> SongById(int64_t id);
    // Songs whose audio digest is md5, in the order they were indexed.
    std::vector<SSongRecord> SongsByDigest(const std::string& md5);
    // Adds the song, replacing an entry with the same path; returns its new id.
    int64_t PutSong(const SSongRecord& song, const std::vector<SFrame>& frames);
    std::vector<SFrame> FramesOf(int64_t songId);
    // Every song's frames in id order, for rebuilding the index; returns the
    // change sequence the snapshot is complete up to.
    int64_t ForEachSongFrames(const std::function<void(int64_t, const std::vector<SFrame>&)>& visit);
    std::vector<SCatalogueChange> ChangesSince(int64_t seq, int64_t limit);

    // Accounts.
    bool AddUser(const SUserRecord& user);  // false when the name is taken
    std::optional<SUserRecord> User(const std::string& name);
    bool SetIdentificationsLeft(const std::string& name, int64_t left);
    bool RemoveUser(const std::string& name);
    std::vector<SUserRecord> Users();
    // Takes one identification when the account has one left; atomic across
    // every process sharing the database.
    EUseResult UseIdentification(const std::string& name);

    SStoreStats Stats();

private:
    class CLease;
    std::unique_ptr<CSqlConnection> Acquire();
    void Release(std::unique_ptr<CSqlConnection> connection);
    void CreateSchema(CSqlConnection& db);

    std::string url_;
    ESqlDialect dialect_;
    std::string identity_;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<CSqlConnection>> pool_;
};

// Frames as stored: per frame the rate (u32), the time value (i32) and the
// 32 values, little-endian.
std::string PackFrames(const std::vector<SFrame>& frames);
std::vector<SFrame> UnpackFrames(const std::string& bytes);
