/*
 * Checks that CArrayWriter, fed one item at a time and then closed with End, yields exactly the
 * bytes that WriteJson or WriteText give for the whole array, in both output forms. The sample
 * song covers non-ASCII text, a path with a byte that is not valid UTF-8, an embedded newline, a
 * negative number and a nested array. The five arrays run from empty through scalars to a mix of
 * objects and scalars.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/json_value.h"

namespace {

// Concatenates what each Item call returns and then what End returns; the json flag picks which of
// the two formats the writer emits.
std::string Streamed(const CJsonValue& array, bool json) {
    CArrayWriter writer(json);
    std::string out;
    for (const CJsonValue& item : array.Items()) out += writer.Item(item);
    return out + writer.End();
}

}  // namespace

// Written item by item, an array reads exactly as the whole document would.
TEST(CArrayWriter, GivesTheBytesOfTheWholeArray) {
    CJsonValue song = CJsonValue::Object();
    song.Set("title", CJsonValue::Text("Don\xE2\x80\x99t Look Back"));
    // 0xFF never occurs in valid UTF-8, so this path exercises how Utf8 values with invalid bytes
    // are written.
    song.Set("path", CJsonValue::Utf8("/m/bad\xFF.mp3"));
    song.Set("lines", CJsonValue::Text("one\ntwo"));
    song.Set("id", CJsonValue::Int(-1));
    CJsonValue nested = CJsonValue::Array();
    nested.Push(CJsonValue::Bool(true));
    nested.Push(CJsonValue::Null());
    song.Set("nested", nested);

    CJsonValue empty = CJsonValue::Array();
    CJsonValue one = CJsonValue::Array();
    one.Push(song);
    CJsonValue many = CJsonValue::Array();
    for (int i = 0; i < 3; ++i) many.Push(song);
    CJsonValue scalars = CJsonValue::Array();
    scalars.Push(CJsonValue::Utf8("a"));
    scalars.Push(CJsonValue::Int(2));
    CJsonValue mixed = CJsonValue::Array();
    mixed.Push(CJsonValue::Utf8("a"));
    mixed.Push(song);
    mixed.Push(CJsonValue::Object());

    // Both forms are checked for every array, so separators, brackets and the empty case must all
    // match the whole-document writers.
    for (const CJsonValue* array : {&empty, &one, &many, &scalars, &mixed}) {
        EXPECT_EQ(Streamed(*array, true), WriteJson(*array));
        EXPECT_EQ(Streamed(*array, false), WriteText(*array));
    }
}
