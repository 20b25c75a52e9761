/*
 * Turns tag values and songs into result objects for the commands. AddTagFields writes the same
 * ten members in a fixed order, eight as Text and track and disc as Int. Both builders use it, so
 * the tag members are spelled and ordered alike everywhere.
 */
#include "cli/result_fields.h"

#include "library/song.h"

void AddTagFields(CJsonValue& item, const CTagValues& values) {
    item.Set("title", CJsonValue::Text(values.title));
    item.Set("album", CJsonValue::Text(values.album));
    item.Set("artist", CJsonValue::Text(values.artist));
    item.Set("genre", CJsonValue::Text(values.genre));
    item.Set("comment", CJsonValue::Text(values.comment));
    item.Set("year", CJsonValue::Text(values.year));
    item.Set("copyright", CJsonValue::Text(values.copyright));
    item.Set("url", CJsonValue::Text(values.url));
    item.Set("track", CJsonValue::Int(values.track));
    item.Set("disc", CJsonValue::Int(values.disc));
}

CJsonValue TagValuesObject(const CTagValues& values) {
    CJsonValue item = CJsonValue::Object();
    AddTagFields(item, values);
    return item;
}

CJsonValue SongObject(const CSong& song) {
    CJsonValue item = CJsonValue::Object();
    // The path is written as Utf8, so invalid bytes become U+FFFD, while the tag texts use Text.
    // Members keep this insertion order.
    item.Set("path", CJsonValue::Utf8(song.fileRef.path));
    AddTagFields(item, song.DisplayedValues());
    item.Set("marked", CJsonValue::Bool(song.markedByApp));
    item.Set("lengthSeconds", CJsonValue::Int(song.lengthSeconds));
    item.Set("sampleRate", CJsonValue::Int(song.sampleRate));
    item.Set("iTunesDatabaseId", CJsonValue::Int(song.iTunesDatabaseId));
    return item;
}
