/*
 * Sorts song-list row ids by one column using precomputed keys, so MakeKeys must run before Sort.
 * For a text column, each distinct text is collated once into the byte block bytes_ and found
 * again through a hash table. Each row then stores its key's offset and an 8-byte prefix of that
 * key in major_. A number column stores only the biased number. Sort compares prefixes first, then
 * whole keys, then row ids.
 */
#include "ui/song_sort.h"

#include <QLocale>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// The collation of the user's language; the C locale has none of its own
// and gets the common Unicode order.
UCollator* OpenCollator() {
    const QLocale locale;
    const QByteArray name = locale.language() == QLocale::C ? QByteArray("en") : locale.name().toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    // If this open fails, a second one is tried; if both fail, the null collator makes AppendKey
    // fall back to case-folded UTF-8.
    UCollator* collator = ucol_open(name.constData(), &status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
        if (U_FAILURE(status)) return nullptr;
    }
    // Secondary strength ignores case but keeps accents apart.
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_SECONDARY, &status);
    // Numeric collation orders digit runs by value, so "Track 2" sorts before "Track 10".
    ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    return collator;
}

// Packs the first eight key bytes big-endian and reads nothing past the terminating NUL, since
// those bytes belong to the next key; they count as zero, so unsigned prefix order matches strcmp
// over those bytes. Example: key 2A 07 00 gives 0x2A07000000000000.
uint64_t Prefix(const uint8_t* key) {
    uint64_t prefix = 0;
    bool ended = false;
    for (int i = 0; i < 8; ++i) {
        prefix <<= 8;
        if (!ended) {
            prefix |= key[i];
            ended = key[i] == 0;
        }
    }
    return prefix;
}

}  // namespace

CRowSorter::CRowSorter() : collator_(OpenCollator()), buffer_(512) {}

CRowSorter::~CRowSorter() {
    if (collator_ != nullptr) ucol_close(collator_);
}

void CRowSorter::AppendKey(const char16_t* text, int32_t length) {
    const size_t at = bytes_.size();
    if (collator_ == nullptr) {
        // Without a collator: case-folded UTF-8 bytes.
        const QByteArray folded = QString::fromUtf16(text, length).toCaseFolded().toUtf8();
        bytes_.insert(bytes_.end(), folded.begin(), folded.end());
        bytes_.push_back(0);
        return;
    }
    const auto* source = reinterpret_cast<const UChar*>(text);
    // A first guess at the size; when it is too small, ucol_getSortKey returns the full size
    // needed (terminator included), and the second call uses exactly that.
    size_t room = static_cast<size_t>(length) * 3 + 16;
    bytes_.resize(at + room);
    int32_t size = ucol_getSortKey(collator_, source, length, bytes_.data() + at, static_cast<int32_t>(room));
    if (static_cast<size_t>(size) > room) {
        room = static_cast<size_t>(size);
        bytes_.resize(at + room);
        size = ucol_getSortKey(collator_, source, length, bytes_.data() + at, static_cast<int32_t>(room));
    }
    // The key ends with its one NUL byte (an empty key is that byte alone).
    bytes_.resize(at + std::max<size_t>(static_cast<size_t>(size), 1));
    bytes_.back() = 0;
}

uint32_t CRowSorter::AppendKey(const char* utf8) {
    const auto start = static_cast<uint32_t>(bytes_.size());
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    const auto convert = [&] {
        status = U_ZERO_ERROR;
        // Invalid UTF-8 becomes U+FFFD. On overflow, length holds the needed size, so the buffer
        // grows to it plus one and the conversion runs again.
        u_strFromUTF8WithSub(reinterpret_cast<UChar*>(buffer_.data()), static_cast<int32_t>(buffer_.size()), &length,
                             utf8, -1, 0xFFFD, nullptr, &status);
    };
    convert();
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer_.resize(static_cast<size_t>(length) + 1);
        convert();
    }
    // Any other failure gives the empty text, whose key is one NUL byte.
    if (U_FAILURE(status)) length = 0;
    AppendKey(buffer_.data(), length);
    // An offset rather than a pointer, because bytes_ reallocates as keys are appended.
    return start;
}

void CRowSorter::ForgetKeys() {
    known_.clear();
    table_.assign(1024, 0);
    texts_.clear();
    bytes_.clear();
}

void CRowSorter::GrowTable() {
    // Reinserts every entry by its stored hash with linear probing; sizes stay powers of two so
    // that hash & mask picks a slot.
    table_.assign(std::max<size_t>(1024, table_.size() * 2), 0);
    const size_t mask = table_.size() - 1;
    for (size_t i = 0; i < known_.size(); ++i) {
        size_t slot = known_[i].hash & mask;
        while (table_[slot] != 0) slot = (slot + 1) & mask;
        table_[slot] = static_cast<uint32_t>(i + 1);
    }
}

uint32_t CRowSorter::KeyOf(const char* utf8) {
    const std::string_view text(utf8);
    const size_t hash = std::hash<std::string_view>()(text);
    // Growing before probing keeps the free slot found below valid for the insert and the table at
    // most half full. At 1024 slots, 511 known texts stay; 512 make it grow to 2048.
    if (table_.empty() || 2 * (known_.size() + 1) > table_.size()) GrowTable();
    const size_t mask = table_.size() - 1;
    size_t slot = hash & mask;
    for (; table_[slot] != 0; slot = (slot + 1) & mask) {
        const CKnownText& known = known_[table_[slot] - 1];
        if (known.hash == hash && std::string_view(texts_.data() + known.text, known.length) == text)
            return known.key;
    }
    const uint32_t key = AppendKey(utf8);
    known_.push_back({hash, static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(text.size()), key});
    texts_.insert(texts_.end(), text.begin(), text.end());
    table_[slot] = static_cast<uint32_t>(known_.size());
    return key;
}

void CRowSorter::MakeKeys(const std::vector<CSong*>& rowSongs, ESongColumn column) {
    const size_t count = rowSongs.size();
    static const CSong kBlank;
    column_ = column;
    // A column is a text column when SortKey yields a text even for a blank song.
    text_ = column != ESongColumn::None && SortKey(kBlank, column).text != nullptr;
    // The known keys belong to one text column; texts that left the list
    // would pile up, so they are dropped now and then.
    if (text_ && (column != keysColumn_ || known_.size() > 2 * count + 1024)) {
        ForgetKeys();
        keysColumn_ = column;
    }
    // Row 0 is the placeholder, so its entries stay 0.
    major_.assign(count, 0);
    offset_.clear();
    if (column == ESongColumn::None) return;
    if (!text_) {
        // Flipping the top bit maps signed order onto unsigned order: -1 becomes 0x7FFF…F and 0
        // becomes 0x8000…0.
        for (size_t row = 1; row < count; ++row)
            major_[row] = static_cast<uint64_t>(SortKey(*rowSongs[row], column).number) ^ (uint64_t{1} << 63);
        return;
    }
    offset_.assign(count, 0);
    if (known_.empty()) {
        known_.reserve(count);
        texts_.reserve(count * 32);
        bytes_.reserve(count * 32);
    }
    for (size_t row = 1; row < count; ++row) offset_[row] = KeyOf(SortKey(*rowSongs[row], column).text);
    for (size_t row = 1; row < count; ++row) major_[row] = Prefix(bytes_.data() + offset_[row]);
}

void CRowSorter::Sort(std::vector<int32_t>& rows, bool descending) const {
    if (column_ == ESongColumn::None) {
        if (descending)
            std::sort(rows.begin(), rows.end(), std::greater<>());
        else
            std::sort(rows.begin(), rows.end());
        return;
    }
    struct Entry {
        uint64_t major;
        int32_t row;
    };
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (int32_t row : rows) entries.push_back({major_[static_cast<size_t>(row)], row});
    const auto key = [this](int32_t row) {
        return reinterpret_cast<const char*>(bytes_.data() + offset_[static_cast<size_t>(row)]);
    };
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.major != b.major) return descending ? a.major > b.major : a.major < b.major;
        if (text_) {
            // Reached only on equal prefixes; each key is NUL-terminated, so strcmp compares it
            // whole.
            const int order = std::strcmp(key(a.row), key(b.row));
            if (order != 0) return descending ? order > 0 : order < 0;
        }
        // Ties fall back to ascending row id even when descending, which gives std::sort (not
        // stable) one fixed order.
        return a.row < b.row;
    });
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = entries[i].row;
}
