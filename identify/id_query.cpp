/*
 * Builds the identification service's search URL from a song's file facts and analysis digest and,
 * in fingerprint mode, its token. It uses the configured host and the account from the
 * preferences.
 */
#include "identify/id_query.h"

#include <vector>

#include "foundation/config.h"
#include "foundation/files.h"
#include "foundation/prefs.h"
#include "foundation/text.h"
#include "identify/url_encode.h"
#include "library/song.h"

namespace {

constexpr char kQueryVersion[] = "5.0";
// Each encoded value (file name, title, artist) is kept within 1,023 characters.
constexpr size_t kEncodedValueSize = 1024;

// The value is encoded into a 1,024-byte buffer first, so a long title is cut there before the
// bounded append to the URL.
void AppendEncoded(char* url, size_t size, const char* key, const char* value) {
    char encoded[kEncodedValueSize];
    UrlEncode(encoded, sizeof encoded, value);
    AppendBounded(url, size, key);
    AppendBounded(url, size, encoded);
}

}  // namespace

std::string BuildIdQuery(const CSong& song, EIdQuery kind, const char* digest, int32_t fileSize,
                         int32_t lengthSeconds, int32_t bitrate, const char* token,
                         const std::atomic<bool>& released, const CPrefs& prefs) {
    char fileName[kEncodedValueSize];
    // Only the last path component is sent, with its delimiters escaped as well.
    UrlEncode(fileName, sizeof fileName, LastPathComponent(song.fileRef.path.c_str()));
    // The account goes in as it is, but for bytes a request line cannot hold.
    char user[3 * sizeof prefs.userName];
    char password[3 * sizeof prefs.password];
    EscapeUnsafeBytes(user, sizeof user, prefs.userName);
    EscapeUnsafeBytes(password, sizeof password, prefs.password);
    const std::string host = ConfigValue(EConfigKey::IdHost);

    // Every append below is bounded by this buffer, so the query is cut at kMaxIdQueryLength
    // characters, and the returned string ends at the terminator.
    std::vector<char> url(kMaxIdQueryLength + 1);
    if (kind == EIdQuery::Fingerprint) {
        FormatBounded(url.data(), url.size(),
                      "%s/cgi-bin/search.cgi?&u=%s&p=%s&mode=2&file_size=%d&song_length=%d&filename=%s"
                      "&bitrate=%d&md5=%s&t=%s&version=%s",
                      host.c_str(), user, password, fileSize, lengthSeconds, fileName,
                      bitrate, digest, token ? token : "", kQueryVersion);
    } else {
        FormatBounded(url.data(), url.size(),
                      "%s/cgi-bin/search.cgi?&u=%s&p=%s&mode=1&file_size=%d&song_length=%d&filename=%s"
                      "&bitrate=%d&md5=%s&version=%s",
                      host.c_str(), user, password, fileSize, lengthSeconds, fileName,
                      bitrate, digest, kQueryVersion);
        // Title and artist are skipped once the driver has released the job.
        if (!released.load(std::memory_order_acquire)) {
            const CTagValues& shown = song.DisplayedValues();
            if (shown.title[0] != '\0') {
                AppendEncoded(url.data(), url.size(), "&song_name=", shown.title);
            }
            if (shown.artist[0] != '\0') {
                AppendEncoded(url.data(), url.size(), "&artist_name=", shown.artist);
            }
        }
    }
    if (prefs.introAccount) {
        AppendBounded(url.data(), url.size(), "&conf=melodex");
    }
    AppendBounded(url.data(), url.size(), "&");
    return url.data();
}
