// Commands over the stored settings and the identification cache.
#include <cstring>
#include <string>

#include "cli/cli_context.h"
#include "cli/command.h"
#include "cli/result_fields.h"
#include "foundation/prefs.h"

namespace {

// The kind decides both how FieldValue turns a field's bytes into JSON and how SetField parses a
// command-line string into them. Flag is a single byte, and Flags is a byte array written as a
// string of 0 and 1.
enum class EField { Text, Int, Flag, Flags, Columns, Frame };

// Each setting has one row. Its name is both the JSON key and the key that prefs set accepts.
// locate returns the field's address inside whichever CPrefs it is given, so one table serves both
// the live settings and a scratch copy.
struct SPrefsField {
    const char* name;
    EField kind;
    void* (*locate)(CPrefs& prefs);
    size_t size;  // bytes of a text or flag array
};

// The macro turns the member name into the key string and builds a lambda with no captures, which
// converts to the function pointer. It also records sizeof the member, which is the byte count
// that SetField checks texts and flag strings against.
#define PREFS_FIELD(field, kind) \
    {#field, kind, [](CPrefs& p) -> void* { return &p.field; }, sizeof(CPrefs::field)}

// In the order of the preferences file.
const SPrefsField kFields[] = {
    PREFS_FIELD(userName, EField::Text),
    PREFS_FIELD(password, EField::Text),
    PREFS_FIELD(reservedWord, EField::Int),
    PREFS_FIELD(introAccount, EField::Flag),
    PREFS_FIELD(identificationsLeft, EField::Int),
    PREFS_FIELD(searchScope, EField::Flags),
    PREFS_FIELD(toolbarVisible, EField::Flag),
    PREFS_FIELD(renamePattern, EField::Text),
    PREFS_FIELD(reservedFlag, EField::Flag),
    PREFS_FIELD(fingerprintFallback, EField::Flag),
    PREFS_FIELD(fingerprintAlways, EField::Flag),
    PREFS_FIELD(requestTimeout, EField::Int),
    PREFS_FIELD(requestRetries, EField::Int),
    PREFS_FIELD(columns, EField::Columns),
    PREFS_FIELD(keepOriginal, EField::Flags),
    PREFS_FIELD(saveToCache, EField::Flag),
    PREFS_FIELD(useCache, EField::Flag),
    PREFS_FIELD(formFirstName, EField::Text),
    PREFS_FIELD(formLastName, EField::Text),
    PREFS_FIELD(formMiddleName, EField::Text),
    PREFS_FIELD(formAddress, EField::Text),
    PREFS_FIELD(formCity, EField::Text),
    PREFS_FIELD(formState, EField::Text),
    PREFS_FIELD(formZip, EField::Text),
    PREFS_FIELD(formCountry, EField::Text),
    PREFS_FIELD(formEmail, EField::Text),
    PREFS_FIELD(notifyItunesOnSave, EField::Flag),
    PREFS_FIELD(notifyItunesOnRename, EField::Flag),
    PREFS_FIELD(iTunesScriptMenu, EField::Flag),
    PREFS_FIELD(nextVersionCheck, EField::Int),
    PREFS_FIELD(autoVersionCheck, EField::Flag),
    PREFS_FIELD(mainWindow, EField::Frame),
    PREFS_FIELD(playerLeft, EField::Int),
    PREFS_FIELD(playerTop, EField::Int),
    PREFS_FIELD(playerVolume, EField::Int),
};

#undef PREFS_FIELD

// Gets the field's address through locate and reads it by kind. Text is taken as a NUL-terminated
// buffer, Int as a 32-bit value, and Flag as one byte emitted as its integer value.
CJsonValue FieldValue(CPrefs& prefs, const SPrefsField& field) {
    void* at = field.locate(prefs);
    switch (field.kind) {
        case EField::Text: return CJsonValue::Text(static_cast<const char*>(at));
        case EField::Int: return CJsonValue::Int(*static_cast<int32_t*>(at));
        case EField::Flag: return CJsonValue::Int(*static_cast<uint8_t*>(at));
        case EField::Flags: {
            std::string marks;
            // Any nonzero byte counts as set. For example, the bytes {1,0,2} become "101".
            for (size_t i = 0; i < field.size; ++i) marks += static_cast<uint8_t*>(at)[i] ? '1' : '0';
            return CJsonValue::Utf8(marks);
        }
        case EField::Columns: {
            CJsonValue columns = CJsonValue::Array();
            // The Columns case ignores the located address and walks prefs.columns directly. Each
            // column becomes one object holding its three widths and its visibility.
            for (const CColumnPrefs& column : prefs.columns) {
                CJsonValue& item = columns.Push(CJsonValue::Object());
                item.Set("minWidth", CJsonValue::Int(column.minWidth));
                item.Set("maxWidth", CJsonValue::Int(column.maxWidth));
                item.Set("width", CJsonValue::Int(column.width));
                item.Set("visible", CJsonValue::Int(column.visible));
            }
            return columns;
        }
        case EField::Frame: {
            const auto* frame = static_cast<CWindowFrame*>(at);
            CJsonValue item = CJsonValue::Object();
            item.Set("left", CJsonValue::Int(frame->left));
            item.Set("top", CJsonValue::Int(frame->top));
            item.Set("width", CJsonValue::Int(frame->width));
            item.Set("height", CJsonValue::Int(frame->height));
            return item;
        }
    }
    // Only reached if kind holds a value outside the enumerators, because every listed case
    // returns.
    return CJsonValue::Null();
}

// Builds one object keyed by field name, in table order. Both prefs show and prefs set emit it.
CJsonValue AllFields(CPrefs& prefs) {
    CJsonValue result = CJsonValue::Object();
    for (const SPrefsField& field : kFields) result.Set(field.name, FieldValue(prefs, field));
    return result;
}

// Parses value according to the field's kind and writes it straight into the located storage. A
// bad value throws, possibly after part of a Frame has been parsed but before anything is stored
// for that field.
void SetField(CPrefs& prefs, const SPrefsField& field, const std::string& value) {
    void* at = field.locate(prefs);
    const std::string what = std::string(field.name);
    switch (field.kind) {
        case EField::Text: {
            const std::string& bytes = CheckTextOption(value, what, field.size);
            // The whole buffer is zeroed before the copy, so a shorter new text leaves none of the
            // old text's bytes behind it.
            std::memset(at, 0, field.size);
            std::memcpy(at, bytes.data(), bytes.size());
            return;
        }
        case EField::Int: {
            // The full 32-bit range parses first, and then two fields are raised to their floors.
            // For example, requestTimeout 5 is stored as 15 and requestRetries -2 is stored as 0.
            auto number = static_cast<int32_t>(ParseInteger(value, INT32_MIN, INT32_MAX, what));
            // The same floors as the preferences window.
            if (what == "requestTimeout" && number < 15) number = 15;
            if (what == "requestRetries" && number < 0) number = 0;
            *static_cast<int32_t*>(at) = number;
            return;
        }
        case EField::Flag:
            *static_cast<uint8_t*>(at) = static_cast<uint8_t>(ParseInteger(value, 0, 1, what));
            return;
        case EField::Flags:
            // There must be exactly one digit per byte. For a 9-byte array, both "101" and
            // "10x000000" are rejected.
            if (value.size() != field.size || value.find_first_not_of("01") != std::string::npos)
                throw CUsageError{what + " is a string of " + std::to_string(field.size) + " digits 0 or 1"};
            for (size_t i = 0; i < field.size; ++i) static_cast<uint8_t*>(at)[i] = value[i] == '1';
            return;
        case EField::Frame: {
            int32_t parts[4];
            size_t start = 0;
            // Splits the value into four parts. The first three must each end at a comma and the
            // fourth must have none. So "1,2,3" fails at the third part (no comma), and
            // "1,2,3,4,5" fails at the fourth (a comma remains).
            for (int i = 0; i < 4; ++i) {
                const size_t comma = value.find(',', start);
                if ((comma == std::string::npos) != (i == 3))
                    throw CUsageError{what + " is LEFT,TOP,WIDTH,HEIGHT"};
                // For the last part comma is npos, so substr takes the rest of the string. The
                // wrapped start after that part is never used.
                parts[i] = static_cast<int32_t>(
                    ParseInteger(value.substr(start, comma - start), INT32_MIN, INT32_MAX, what));
                start = comma + 1;
            }
            *static_cast<CWindowFrame*>(at) = {parts[0], parts[1], parts[2], parts[3]};
            return;
        }
        case EField::Columns:
            // Columns have no string form, so they can only be shown.
            throw CUsageError{what + " cannot be set from the command line"};
    }
}

void RunPrefsShow(CCliContext& context, const SArgs&) {
    context.LoadSettings();
    context.Emit(AllFields(context.App().prefs));
}

void RunPrefsSet(CCliContext& context, const SArgs& args) {
    // Operands alternate key and value. An odd count, such as "userName ann password", is rejected
    // before anything else happens.
    if (args.operands.size() % 2 != 0) throw CUsageError{"prefs set takes KEY VALUE pairs"};
    // Check every pair before anything is loaded or written.
    CPrefs scratch;
    for (size_t i = 0; i < args.operands.size(); i += 2) {
        const SPrefsField* field = nullptr;
        for (const SPrefsField& candidate : kFields)
            if (args.operands[i] == candidate.name) field = &candidate;
        if (field == nullptr) throw CUsageError{"unknown preference '" + args.operands[i] + "'"};
        SetField(scratch, *field, args.operands[i + 1]);
    }
    context.LoadSettings();
    CPrefs& prefs = context.App().prefs;
    // Pairs are applied in order, so a repeated key keeps its last value. For example,
    // "requestRetries 2 requestRetries 5" stores 5.
    for (size_t i = 0; i < args.operands.size(); i += 2)
        for (const SPrefsField& field : kFields)
            if (args.operands[i] == field.name) SetField(prefs, field, args.operands[i + 1]);
    // The whole settings object is emitted after saving, so the caller sees every field and not
    // only the changed ones.
    context.SaveSettings();
    context.Emit(AllFields(prefs));
}

// Builds one object per cache entry, holding its path, its file size and each stored match
// converted by TagValuesObject.
CJsonValue CacheEntries(CIdCache& cache) {
    CJsonValue result = CJsonValue::Array();
    for (const CIdCacheEntry& entry : cache.Entries()) {
        CJsonValue& item = result.Push(CJsonValue::Object());
        item.Set("path", CJsonValue::Utf8(entry.path));
        item.Set("fileSize", CJsonValue::Int(entry.fileSize));
        CJsonValue& matches = item.Set("matches", CJsonValue::Array());
        for (const CTagValues& match : entry.matches) matches.Push(TagValuesObject(match));
    }
    return result;
}

void RunCacheShow(CCliContext& context, const SArgs&) {
    context.LoadCache();
    context.Emit(CacheEntries(*context.App().cache));
}

void RunCacheClear(CCliContext& context, const SArgs&) {
    context.LoadCache();
    CIdCache& cache = *context.App().cache;
    // The listing is taken before ClearCache so that the output shows the entries that were
    // removed.
    CJsonValue cleared = CacheEntries(cache);
    cache.ClearCache();
    context.Emit(cleared);
}

}  // namespace

SCommand PrefsShowCommand() {
    return {"prefs show", "", "show every stored setting by its field name",
            "Flag arrays (searchScope, keepOriginal) are strings of 0 and 1; texts are UTF-8.",
            {}, 0, 0, RunPrefsShow};
}

SCommand PrefsSetCommand() {
    // The digit counts in this text (11 and 9) have to match the sizes of searchScope and
    // keepOriginal, because SetField rejects any other length.
    return {"prefs set", "KEY VALUE...", "change stored settings by their field names, then save",
            "Texts are UTF-8 and must fit their field (limits count bytes); flags are 0 or 1; flag\n"
            "arrays are strings of 0 and 1 (searchScope 11, keepOriginal 9 digits); mainWindow is\n"
            "LEFT,TOP,WIDTH,HEIGHT. requestTimeout is at least 15 and requestRetries at least 0,\n"
            "as in the preferences window. Example: prefs set userName ann password secret",
            {}, 2, -1, RunPrefsSet};
}

SCommand CacheShowCommand() {
    return {"cache show", "", "list the identification cache: path, file size and stored matches", "",
            {}, 0, 0, RunCacheShow};
}

SCommand CacheClearCommand() {
    return {"cache clear", "", "empty the identification cache (its file goes to the Trash)",
            "Shows the entries that were removed.", {}, 0, 0, RunCacheClear};
}
