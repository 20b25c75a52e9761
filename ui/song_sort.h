#pragma once
// Orders the song list's rows by one column's sort key. Texts compare in the
// user's language (ICU collation: accents beside their base letter, case
// ignored, digits as numbers); numbers as signed integers. The keys of all
// rows are made once per ordering into one block, and rows are sorted by an
// 8-byte key prefix first, so a large list sorts without collating in every
// comparison.

#include <QString>

#include <cstdint>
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
    // Appends the NUL-terminated key of a UTF-8 text to bytes_.
    void AppendKey(const char* utf8);
    void AppendKey(const char16_t* text, int32_t length);

    UCollator* collator_ = nullptr;
    ESongColumn column_ = ESongColumn::None;
    bool text_ = false;
    std::vector<uint64_t> major_;   // per row: key prefix, or the number biased to unsigned
    std::vector<uint32_t> offset_;  // per row: where its text key starts in bytes_
    std::vector<uint8_t> bytes_;
    std::vector<char16_t> buffer_;  // a text converted for the collator
};
