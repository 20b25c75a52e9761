/*
 * Turns the service's XML answer into candidate tag sets and applies them to a song. The reader
 * yields a flat list of nodes, each carrying the index of its enclosing element; closing tags are
 * tag nodes whose text starts with '/'. Song elements are found among the root's children, and
 * each one is walked into SSongFields, which keeps the first value of every field. MakeMatch turns
 * those fields into a CTagValues, naming genre numbers, replacing vendor links and restoring kept
 * own values. ParseIdResponse clears the song, installs the matches and optionally caches them.
 */
#include "identify/id_response.h"

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/config.h"
#include "foundation/prefs.h"
#include "foundation/text.h"
#include "foundation/utf8.h"
#include "foundation/xml_reader.h"
#include "identify/id_cache.h"
#include "library/genre_table.h"
#include "library/song.h"

namespace {

// The root element directly follows the XML declaration.
constexpr int32_t kRootNode = 1;

using COptText = std::optional<std::string>;

// What the walk of one song element found; only the first value of each counts.
struct SSongFields {
    COptText title, url, copyright, artist, album, year, disc, track, genre;
};

// An empty string counts as found, so an empty first element blocks any later value.
void TakeFirst(COptText& field, COptText value) {
    if (!field && value) {
        field = std::move(value);
    }
}

bool IsSongElement(const CXmlNode& node) {
    if (!node.isTag || node.parent != kRootNode) {
        return false;
    }
    // A start tag such as song match_number="1" qualifies; a bare "song", or one without
    // match_number=, does not.
    const char* song = std::strstr(node.text.c_str(), "song ");
    return song != nullptr && std::strstr(song + 5, "match_number=") != nullptr;
}

// The value of the element that starts at node `tag`: the text of the node
// behind it. The element's own closing tag there means the element is empty;
// taking its text would turn "/song_name" into a title.
COptText ValueOf(const CXmlDocument& document, int32_t tag) {
    // The node behind the tag holds its text; with no node there, the field stays unset.
    const CXmlNode* next = document.At(tag + 1);
    if (next == nullptr) {
        return std::nullopt;
    }
    if (next->isTag && next->parent == tag && next->text.starts_with('/')) {
        return std::string();
    }
    return next->text;
}

// Calls visit(index, node) for every tag directly inside the element at
// `element`. The element's content is the run of nodes behind it whose
// enclosing element is the element itself or lies inside it.
template <class Visit>
void ForEachChildTag(const CXmlDocument& document, int32_t element, Visit visit) {
    for (int32_t i = element + 1; i < document.Count(); ++i) {
        const CXmlNode& node = *document.At(i);
        // Nodes are in document order with parents before their contents, so a parent index below
        // the element's means the walk has left the element.
        if (node.parent < element) {
            break;
        }
        if (node.isTag && node.parent == element) {
            visit(i, node);
        }
    }
}

SSongFields WalkSong(const CXmlDocument& document, int32_t song) {
    SSongFields fields;
    ForEachChildTag(document, song, [&](int32_t index, const CXmlNode& node) {
        const std::string& name = node.text;
        if (name == "song_name") {
            TakeFirst(fields.title, ValueOf(document, index));
        } else if (name == "song_url") {
            TakeFirst(fields.url, ValueOf(document, index));
        } else if (name == "label") {
            COptText label;
            ForEachChildTag(document, index, [&](int32_t child, const CXmlNode& childNode) {
                if (childNode.text == "label_name") TakeFirst(label, ValueOf(document, child));
            });
            TakeFirst(fields.copyright, label);
        } else if (name == "artist") {
            COptText artist;
            ForEachChildTag(document, index, [&](int32_t child, const CXmlNode& childNode) {
                if (childNode.text == "artist_name") TakeFirst(artist, ValueOf(document, child));
            });
            TakeFirst(fields.artist, artist);
        } else if (name.find("album") != std::string::npos) {
            SSongFields album;
            ForEachChildTag(document, index, [&](int32_t child, const CXmlNode& childNode) {
                const std::string& childName = childNode.text;
                if (childName == "album_name") TakeFirst(album.album, ValueOf(document, child));
                else if (childName == "album_year") TakeFirst(album.year, ValueOf(document, child));
                else if (childName == "disc_id") TakeFirst(album.disc, ValueOf(document, child));
                else if (childName == "track_id") TakeFirst(album.track, ValueOf(document, child));
                else if (childName == "genre_id") TakeFirst(album.genre, ValueOf(document, child));
            });
            // A year of "0" becomes an engaged empty text, which still counts as the first year
            // and blocks a later block's year.
            if (album.year && *album.year == "0") {
                album.year = std::string();  // the service's way of saying "no year"
            }
            TakeFirst(fields.album, album.album);
            TakeFirst(fields.year, album.year);
            TakeFirst(fields.disc, album.disc);
            TakeFirst(fields.track, album.track);
            TakeFirst(fields.genre, album.genre);
        }
    });
    return fields;
}

// The number made by the leading digits; none gives 0.
int32_t LeadingNumber(const COptText& text) {
    // The 64-bit accumulator lets the clamp see the value before it could overflow: "12/14" gives
    // 12, "x1" gives 0, and "99999999999" gives INT32_MAX.
    int64_t value = 0;
    if (text) {
        for (char c : *text) {
            if (c < '0' || c > '9') break;
            value = value * 10 + (c - '0');
            if (value > INT32_MAX) return INT32_MAX;
        }
    }
    return static_cast<int32_t>(value);
}

// A genre number in the table's range; text without digits is no number at
// all rather than genre 0.
std::optional<int32_t> GenreNumber(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    // One sign is allowed. "-3" gives -3, which the caller's range check rejects, while "" or
    // "abc" gives no genre at all.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        return std::nullopt;
    }
    const int32_t value = LeadingNumber(text.substr(i));
    return negative ? -value : value;
}

template <size_t N>
void SetText(char (&field)[N], const COptText& value) {
    if (value) {
        CopyBounded(field, N, value->c_str());
    }
}

template <size_t N>
void KeepOwn(char (&field)[N], const char (&own)[N], uint8_t keep) {
    if (keep) {
        // The whole array is copied and then a terminator is forced, in case the own value filled
        // it.
        std::memcpy(field, own, N);
        field[N - 1] = '\0';
    }
}

CTagValues MakeMatch(const SSongFields& fields, const CTagValues& ownTags, const uint8_t (&keep)[9],
                     const std::string& vendorHost, const std::string& homePage) {
    // Fields the answer lacked keep these empty values.
    CTagValues match = EmptyTagValues();
    SetText(match.album, fields.album);
    SetText(match.title, fields.title);
    SetText(match.url, fields.url);
    SetText(match.artist, fields.artist);
    SetText(match.year, fields.year);
    SetText(match.copyright, fields.copyright);
    match.track = LeadingNumber(fields.track);
    match.disc = LeadingNumber(fields.disc);
    // A link pointing at the vendor's host is replaced by the configured home page.
    if (!vendorHost.empty() && std::strstr(match.url, vendorHost.c_str()) != nullptr) {
        CopyBounded(match.url, sizeof match.url, homePage.c_str());
    }
    if (fields.genre) {
        const std::optional<int32_t> number = GenreNumber(*fields.genre);
        if (number && *number >= 0 && *number < kGenreCount) {
            CopyBounded(match.genre, sizeof match.genre, GenreName(*number));
        }
    }
    // Kept own values are applied last, so they override anything from the answer, including the
    // home-page replacement and the genre name.
    KeepOwn(match.title, ownTags.title, keep[1]);
    KeepOwn(match.artist, ownTags.artist, keep[2]);
    KeepOwn(match.album, ownTags.album, keep[3]);
    KeepOwn(match.year, ownTags.year, keep[4]);
    KeepOwn(match.genre, ownTags.genre, keep[5]);
    KeepOwn(match.url, ownTags.url, keep[7]);
    KeepOwn(match.copyright, ownTags.copyright, keep[6]);
    KeepOwn(match.comment, ownTags.comment, keep[8]);
    return match;
}

}  // namespace

bool IsQuotaRefusal(const char* text) { return std::strstr(text, "ERROR 602: Exceeded") != nullptr; }

std::vector<CTagValues> ParseIdMatches(const char* text, const CTagValues& ownTags,
                                       const uint8_t (&keepOriginal)[9]) {
    // Bytes that are not UTF-8 are read as ISO-8859-1.
    const std::string repaired = RepairUtf8(text);
    CXmlDocument document;
    ParseXml(document, repaired.data(), repaired.size());

    const std::string vendorHost = ConfigValue(EConfigKey::FpVendorHost);
    const std::string homePage = ConfigValue(EConfigKey::HomePage);
    std::vector<CTagValues> matches;
    for (int32_t i = 0; i < document.Count(); ++i) {
        if (!IsSongElement(*document.At(i))) {
            continue;
        }
        const SSongFields fields = WalkSong(document, i);
        // Song elements without an album name are dropped, so an answer can give fewer matches
        // than it has song elements.
        if (fields.album) {
            matches.push_back(MakeMatch(fields, ownTags, keepOriginal, vendorHost, homePage));
        }
    }
    return matches;
}

EIdResponse ParseIdResponse(const char* text, CSong& song, CPrefs& prefs, CIdCache& cache) {
    // This is tested before any parsing, so a refusal leaves both the song and the cache
    // untouched.
    if (IsQuotaRefusal(text)) {
        // A negative count is left as it is; only a positive one is brought down to 0.
        if (prefs.identificationsLeft > 0) {
            prefs.identificationsLeft = 0;
        }
        return EIdResponse::QuotaRefused;
    }
    // Cleared before parsing so that a rejected document leaves no match
    // chosen that no longer exists.
    song.matches.Clear();
    song.currentMatch = -1;
    song.RecomputeModified();

    // If ParseIdMatches throws, the song is already empty and the cache is not written.
    for (const CTagValues& match : ParseIdMatches(text, song.tags, prefs.keepOriginal)) {
        song.matches.Append(match);
    }
    song.currentMatch = song.matches.Empty() ? -1 : 0;
    song.RecomputeModified();
    if (prefs.saveToCache) {
        cache.StoreSong(song);
    }
    return EIdResponse::Parsed;
}
