#pragma once
// Orders the song list's rows by one column's sort key. Texts compare in the
// user's language (ICU collation: accents beside their base letter, case
// ignored, digits as numbers); numbers as signed integers. The keys of all
// rows are made once per ordering into one block, and rows are sorted by an
// 8-byte key prefix first, so a large list sorts without collating in every
// comparison. Keys are kept by text while the column stays the same, so
// sorting again, a rebuild or a search in a sorted list collates only texts
// not seen before.

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

#include "library/song_list.h"

struct UCollator;

class CRowSorter {
public:
    CRowSorter();
    ~CRowSorter();
    CRowSorter(const CRowSorter&) = delete;
    CRowSorter& operator=(const CRowSorter&) = delete;

    // Keys of rows 1 ... (rowSongs[0] is a placeholder) by the column;
    // ESongColumn::None orders by row id alone.
    void MakeKeys(const std::vector<CSong*>& rowSongs, ESongColumn column);
    // Largest key first when descending. Equal keys keep row-id order; with
    // no column the row ids themselves are the key.
    void Sort(std::vector<int32_t>& rows, bool descending) const;

private:
    // Appends the NUL-terminated key of a UTF-8 text to bytes_; returns
    // where it starts.
    uint32_t AppendKey(const char* utf8);
    void AppendKey(const char16_t* text, int32_t length);
    // The key of a text, made once while the column stays.
    uint32_t KeyOf(const char* utf8);
    void ForgetKeys();
    void GrowTable();

    UCollator* collator_ = nullptr;
    ESongColumn column_ = ESongColumn::None;
    ESongColumn keysColumn_ = ESongColumn::None;  // the column of known_
    bool text_ = false;
    std::vector<uint64_t> major_;   // per row: key prefix, or the number biased to unsigned
    std::vector<uint32_t> offset_;  // per row: where its text key starts in bytes_
    std::vector<uint8_t> bytes_;  // keys, NUL-terminated, of the known texts
    // The known texts: an open-addressing table (power-of-two size, at most
    // half full) of indexes into known_, whose texts lie in texts_.
    struct CKnownText {
        size_t hash;
        uint32_t text;  // offset in texts_
        uint32_t length;
        uint32_t key;   // offset in bytes_
    };
    std::vector<CKnownText> known_;
    std::vector<uint32_t> table_;  // index + 1 into known_; 0 is free
    std::vector<char> texts_;
    std::vector<char16_t> buffer_;  // a text converted for the collator
};
