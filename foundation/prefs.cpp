/*
 * Loads and saves the preferences as one record in a file in the preferences folder. Saving writes
 * a version word and then every field in a fixed order, with random fillers between groups, and
 * passes the buffer to Scramble with a fixed key and margin. Loading reads the version, applies
 * the same Scramble call, and reads the fields back in the same order, skipping what older
 * versions lack. A load first resets the fields ResetPrefs covers, so a missing or broken file
 * leaves defaults there. The shell pushes window state out after a load and pulls it in before a
 * save, using the column, frame and screen helpers at the end.
 */
#include "foundation/prefs.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "foundation/data_buffer.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/platform_paths.h"
#include "foundation/shell.h"
#include "foundation/text.h"
#include "foundation/utf8.h"

namespace {

// The key and margin must be the same in SavePrefs and ReadPrefsFile, which both pass them to
// Scramble.
constexpr uint8_t kScrambleKey[] = {'<', 'k', 'e', 's', 't', 'r', 'e', 'l', '>'};
constexpr int32_t kScrambleMargin = 4;
// This is the read bound for a filler; AppendFiller writes at most 199 characters, so any filler
// it produced fits.
constexpr int32_t kFillerLimit = 256;
constexpr int32_t kOldestVersion = 11;  // older files are deleted
// Each column is stored as three int32 widths, then the visible byte, then three zero pad bytes:
// 16 bytes in all.
constexpr int32_t kColumnRecordSize = 16;

// Text fields are reset to all zero bytes, so no old text lingers behind the NUL.
template <size_t N>
void SetText(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    CopyBounded(field, N, text);
}

// Fields are replaced only by a complete read; a failed read leaves them.
// A file of an older version holds ISO-8859-1 text, read as such.
template <size_t N>
void ReadText(CDataBuffer& buffer, char (&field)[N]) {
    char text[N] = {};
    buffer.ReadString(text, static_cast<int32_t>(N));
    // The repair runs on the local copy, so only repaired text reaches the field.
    RepairUtf8InPlace(text, N);
    std::memcpy(field, text, N);
}

// Byte arrays are handled like text: they are copied into the field only after ReadBytes has
// returned.
template <size_t N>
void ReadFlags(CDataBuffer& buffer, uint8_t (&field)[N]) {
    uint8_t bytes[N];
    buffer.ReadBytes(bytes, static_cast<int32_t>(N));
    std::memcpy(field, bytes, N);
}

// A filler's content is thrown away; reading it only moves the position to the next field.
void SkipFiller(CDataBuffer& buffer) {
    char filler[kFillerLimit];
    buffer.ReadString(filler, kFillerLimit);
}

// A filler carries nothing: random bytes up to the first 0 among them. The
// generator is seeded anew for every save.
void AppendFiller(CDataBuffer& buffer, std::mt19937& random) {
    char filler[200];
    // The length is 100 to 199, so the text and its terminator fit the 200-byte array.
    const uint32_t length = 100 + random() % 100;
    for (uint32_t i = 0; i < length; ++i) filler[i] = static_cast<char>(random() & 0xFF);
    filler[length] = '\0';
    buffer.AppendString(filler);
}

void ReadColumns(CDataBuffer& buffer, CPrefs& prefs) {
    // All records are read at once and decoded into a local array, so prefs.columns changes only
    // when every record was present.
    uint8_t bytes[kPrefsColumnCount * kColumnRecordSize];
    buffer.ReadBytes(bytes, sizeof bytes);
    CColumnPrefs columns[kPrefsColumnCount];
    const uint8_t* record = bytes;
    for (CColumnPrefs& column : columns) {
        auto int32At = [&](int offset) {
            // Each width is read big-endian: the bytes 00 00 01 2C give 300.
            return static_cast<int32_t>((static_cast<uint32_t>(record[offset]) << 24) |
                                        (static_cast<uint32_t>(record[offset + 1]) << 16) |
                                        (static_cast<uint32_t>(record[offset + 2]) << 8) | record[offset + 3]);
        };
        column.minWidth = int32At(0);
        column.maxWidth = int32At(4);
        column.width = int32At(8);
        // Byte 12 is the visible flag; bytes 13 to 15 are the padding that AppendColumns writes as
        // zeros.
        column.visible = record[12];
        record += kColumnRecordSize;
    }
    std::copy(std::begin(columns), std::end(columns), std::begin(prefs.columns));
}

void AppendColumns(CDataBuffer& buffer, const CPrefs& prefs) {
    for (const CColumnPrefs& column : prefs.columns) {
        buffer.AppendInt32(column.minWidth);
        buffer.AppendInt32(column.maxWidth);
        buffer.AppendInt32(column.width);
        const uint8_t tail[4] = {column.visible, 0, 0, 0};
        buffer.AppendBytes(tail, 4);
    }
}

// Fields in stored order; version 15 has fillers, 11 to 14 do not, 11 lacks
// the version-check fields and the player record, 12 the player record.
void ReadFields(CDataBuffer& buffer, int32_t version, CPrefs& prefs) {
    const bool fillers = version >= 15;
    if (fillers) SkipFiller(buffer);
    ReadText(buffer, prefs.userName);
    ReadText(buffer, prefs.password);
    prefs.reservedWord = buffer.ReadInt32();
    if (fillers) SkipFiller(buffer);
    prefs.introAccount = buffer.ReadByte();
    prefs.identificationsLeft = buffer.ReadInt32();
    if (fillers) SkipFiller(buffer);
    ReadFlags(buffer, prefs.searchScope);
    prefs.toolbarVisible = buffer.ReadByte();
    ReadText(buffer, prefs.renamePattern);
    prefs.reservedFlag = buffer.ReadByte();
    prefs.fingerprintFallback = buffer.ReadByte();
    prefs.fingerprintAlways = buffer.ReadByte();
    // A stored timeout below 15 is raised to 15, and a negative retry count becomes 0.
    prefs.requestTimeout = std::max(buffer.ReadInt32(), 15);
    prefs.requestRetries = std::max(buffer.ReadInt32(), 0);
    ReadColumns(buffer, prefs);
    ReadFlags(buffer, prefs.keepOriginal);
    prefs.saveToCache = buffer.ReadByte();
    prefs.useCache = buffer.ReadByte();
    ReadText(buffer, prefs.formFirstName);
    ReadText(buffer, prefs.formLastName);
    ReadText(buffer, prefs.formMiddleName);
    ReadText(buffer, prefs.formAddress);
    if (fillers) SkipFiller(buffer);
    ReadText(buffer, prefs.formCity);
    ReadText(buffer, prefs.formState);
    ReadText(buffer, prefs.formZip);
    ReadText(buffer, prefs.formCountry);
    ReadText(buffer, prefs.formEmail);
    prefs.notifyItunesOnSave = buffer.ReadByte();
    prefs.notifyItunesOnRename = buffer.ReadByte();
    prefs.iTunesScriptMenu = buffer.ReadByte();
    if (version >= 12) {
        prefs.nextVersionCheck = buffer.ReadInt32();
        prefs.autoVersionCheck = buffer.ReadByte();
    }
    // The frame is built in a local and assigned whole, so a read cut off inside it leaves
    // mainWindow unchanged.
    CWindowFrame frame;
    frame.left = buffer.ReadInt32();
    frame.top = buffer.ReadInt32();
    frame.width = buffer.ReadInt32();
    frame.height = buffer.ReadInt32();
    prefs.mainWindow = frame;
    if (version >= 13) {
        // This is the player record's own version word, which AppendFields writes as 1; its value
        // is not kept.
        buffer.ReadCount(1);
        prefs.playerLeft = buffer.ReadInt32();
        prefs.playerTop = buffer.ReadInt32();
        prefs.playerVolume = buffer.ReadInt32();
    }
    if (fillers) SkipFiller(buffer);
}

void AppendFields(CDataBuffer& buffer, const CPrefs& prefs, std::mt19937& random) {
    // The newest layout is always written, whatever version was loaded, so saving a version 11 to
    // 14 file rewrites it in the current layout.
    buffer.AppendInt32(kPrefsVersion);
    AppendFiller(buffer, random);
    buffer.AppendString(prefs.userName);
    buffer.AppendString(prefs.password);
    buffer.AppendInt32(prefs.reservedWord);
    AppendFiller(buffer, random);
    buffer.AppendByte(prefs.introAccount);
    buffer.AppendInt32(prefs.identificationsLeft);
    AppendFiller(buffer, random);
    buffer.AppendBytes(prefs.searchScope, sizeof prefs.searchScope);
    buffer.AppendByte(prefs.toolbarVisible);
    buffer.AppendString(prefs.renamePattern);
    buffer.AppendByte(prefs.reservedFlag);
    buffer.AppendByte(prefs.fingerprintFallback);
    buffer.AppendByte(prefs.fingerprintAlways);
    buffer.AppendInt32(prefs.requestTimeout);
    buffer.AppendInt32(prefs.requestRetries);
    AppendColumns(buffer, prefs);
    buffer.AppendBytes(prefs.keepOriginal, sizeof prefs.keepOriginal);
    buffer.AppendByte(prefs.saveToCache);
    buffer.AppendByte(prefs.useCache);
    buffer.AppendString(prefs.formFirstName);
    buffer.AppendString(prefs.formLastName);
    buffer.AppendString(prefs.formMiddleName);
    buffer.AppendString(prefs.formAddress);
    AppendFiller(buffer, random);
    buffer.AppendString(prefs.formCity);
    buffer.AppendString(prefs.formState);
    buffer.AppendString(prefs.formZip);
    buffer.AppendString(prefs.formCountry);
    buffer.AppendString(prefs.formEmail);
    buffer.AppendByte(prefs.notifyItunesOnSave);
    buffer.AppendByte(prefs.notifyItunesOnRename);
    buffer.AppendByte(prefs.iTunesScriptMenu);
    buffer.AppendInt32(prefs.nextVersionCheck);
    buffer.AppendByte(prefs.autoVersionCheck);
    buffer.AppendInt32(prefs.mainWindow.left);
    buffer.AppendInt32(prefs.mainWindow.top);
    buffer.AppendInt32(prefs.mainWindow.width);
    buffer.AppendInt32(prefs.mainWindow.height);
    buffer.AppendInt32(1);  // the player record's own version
    buffer.AppendInt32(prefs.playerLeft);
    buffer.AppendInt32(prefs.playerTop);
    buffer.AppendInt32(prefs.playerVolume);
    AppendFiller(buffer, random);
}

void ReadPrefsFile(CPrefs& prefs, const char* path) {
    CDataBuffer buffer;
    buffer.LoadFromFile(path);
    // The version word is read before Scramble is applied. A file older than kOldestVersion is
    // removed, so the next save writes a new one.
    const int32_t version = buffer.ReadCount(kPrefsVersion);
    if (version < kOldestVersion) {
        unlink(path);
        throw CError{eInvalidData};
    }
    // This is the same call, with the same margin and key, that SavePrefs applies after writing,
    // so ReadFields gets the bytes in their written order.
    buffer.Scramble(kScrambleMargin, kScrambleKey, sizeof kScrambleKey);
    // The fields are read into a copy that starts as prefs, so prefs takes them only when every
    // field was read.
    CPrefs read = prefs;
    try {
        ReadFields(buffer, version, read);
        prefs = read;
    } catch (...) {
        // The last bytes of a file are stored unscrambled, so in a file cut
        // short the bytes before the cut (scrambled when written) read as
        // garbage, which a failed load would keep in the fields the reset
        // does not cover. Read again without them: the fields kept are those
        // that lay wholly before.
        buffer.LimitContent(std::max(buffer.ContentLength() - kScrambleMargin, 0));
        // The content is first shortened by the margin: 10 content bytes become 6, and 3 become 0.
        // This read then consumes the version word at the head of the content before the fields
        // are read again.
        buffer.ReadInt32();
        // This read goes straight into prefs. If it throws, that error leaves the function instead
        // of the first; otherwise throw rethrows the first.
        ReadFields(buffer, version, prefs);
        throw;
    }
}

}  // namespace

// Both LoadPrefs and SavePrefs call this inside a try.
std::string PrefsPath() { return PreferencesFolder() + "/Melodex.prefs"; }

void ResetPrefs(CPrefs& prefs, IShell& shell) {
    // Only some fields are covered. The search scope, toolbar, fingerprint, timeout, retry and
    // cache fields and the player record are left as they are, which is why a failed load keeps
    // whatever was read of them.
    SetText(prefs.renamePattern, "%artist - %title");
    prefs.reservedWord = 0;
    prefs.reservedFlag = 1;
    prefs.nextVersionCheck = 0;
    prefs.autoVersionCheck = 1;
    SetText(prefs.userName, "");
    SetText(prefs.password, "");
    std::fill(std::begin(prefs.keepOriginal), std::end(prefs.keepOriginal), 0);
    prefs.keepOriginal[7] = 1;
    prefs.keepOriginal[8] = 1;
    SetText(prefs.formFirstName, "");
    SetText(prefs.formLastName, "");
    SetText(prefs.formMiddleName, "");
    SetText(prefs.formAddress, "");
    SetText(prefs.formCity, "");
    SetText(prefs.formState, "");
    SetText(prefs.formZip, "");
    SetText(prefs.formCountry, "");
    SetText(prefs.formEmail, "");
    prefs.notifyItunesOnSave = 1;
    prefs.notifyItunesOnRename = 1;
    prefs.iTunesScriptMenu = 1;
    // The columns and the main window's place are reset by the shell, and only when it has
    // windows.
    if (shell.HasWindows()) shell.ResetWindowPrefs(prefs);
}

bool LoadPrefs(CPrefs& prefs, IShell& shell) {
    std::string path;
    try {
        path = PrefsPath();
    } catch (...) {
        // No Preferences folder: nothing to read, the defaults stand.
    }
    // An empty path still goes through the full load, so the reset and ApplyWindowPrefs run.
    return LoadPrefs(prefs, shell, path.c_str());
}

bool LoadPrefs(CPrefs& prefs, IShell& shell, const char* path) {
    // The reset comes before the read, so fields that an older file lacks, such as the
    // version-check fields in version 11, keep their defaults.
    ResetPrefs(prefs, shell);
    bool loaded = false;
    try {
        ReadPrefsFile(prefs, path);
        loaded = true;
    } catch (...) {
        // Missing, short or malformed: defaults for what the reset covers,
        // the values read so far for the rest.
        ResetPrefs(prefs, shell);
    }
    // This runs after a success and after a failure alike, so the windows show the prefs that were
    // finally kept.
    if (shell.HasWindows()) shell.ApplyWindowPrefs(prefs);
    return loaded;
}

bool SavePrefs(CPrefs& prefs, IShell& shell) {
    try {
        // An error from PrefsPath is caught below; errors of the save itself are handled inside
        // the three-argument SavePrefs.
        const std::string path = PrefsPath();
        return SavePrefs(prefs, shell, path.c_str());
    } catch (const CError& error) {
        shell.Alert("The preferences could not be saved.", ErrorMessage(error.code));
        return false;
    }
}

bool SavePrefs(CPrefs& prefs, IShell& shell, const char* path) {
    // Window state is collected first, so the file holds the windows' current columns and places.
    if (shell.HasWindows()) shell.CollectWindowPrefs(prefs);
    try {
        // A new seed for each save makes the fillers, and so the file's length and bytes, differ
        // from one save to the next.
        std::mt19937 random(std::random_device{}());
        CDataBuffer buffer;
        buffer.InitWritable(1024, path);
        AppendFields(buffer, prefs, random);
        // Scrambling comes after every field has been appended, and uses the key and margin that
        // ReadPrefsFile uses.
        buffer.Scramble(kScrambleMargin, kScrambleKey, sizeof kScrambleKey);
        // The file holds the account password.
        buffer.SaveToFile(nullptr, EFileMode::Private);
        return true;
    } catch (const CError& error) {
        shell.Alert("The preferences could not be saved.", ErrorMessage(error.code));
        return false;
    }
}

// A hidden column takes no width. Otherwise the width is capped by maxWidth and then raised to
// minWidth, so minWidth wins when it exceeds maxWidth. With min 40 and max 200, a width of 250
// shows as 200 and a width of 10 as 40.
int32_t ColumnDisplayWidth(const CColumnPrefs& column) {
    if (!column.visible) return 0;
    return std::max(column.minWidth, std::min(column.width, column.maxWidth));
}

void ResetColumnRecords(CColumnPrefs (&columns)[kPrefsColumnCount]) {
    for (CColumnPrefs& column : columns) {
        column.visible = 1;
        // The width is half the maximum but not below the minimum: max 200 and min 40 give 100;
        // max 60 and min 40 give 40.
        column.width = std::max(column.maxWidth / 2, column.minWidth);
    }
    // Every column is shown except kFreqColumn.
    columns[kFreqColumn].visible = 0;
}

CWindowFrame DefaultMainWindowFrame(int32_t screenWidth, int32_t screenHeight, int32_t minWidth,
                                    int32_t minHeight) {
    // A 1440 by 900 screen with a minimum of 600 by 400 gives left 48, top 64, a width of 940 and
    // a height of 772; on small screens the minimum size is used instead.
    return {48, 64, std::max(screenWidth - 500, minWidth), std::max(screenHeight - 128, minHeight)};
}

CWindowFrame PlaceOnSomeScreen(const CWindowFrame& frame, const CWindowFrame* screens, int screenCount) {
    auto meets = [&](const CWindowFrame& screen) {
        // The edges are summed in 64 bits so that large stored values cannot overflow int32.
        const int64_t right = int64_t{frame.left} + frame.width;
        const int64_t bottom = int64_t{frame.top} + frame.height;
        // Any overlap counts: the frame and a screen meet when each one starts before the other
        // ends, on both axes.
        return frame.left < int64_t{screen.left} + screen.width && right > screen.left &&
               frame.top < int64_t{screen.top} + screen.height && bottom > screen.top;
    };
    for (int i = 0; i < screenCount; ++i) {
        if (meets(screens[i])) return frame;
    }
    // When no screen meets the frame, including when screenCount is 0, the size is kept and the
    // frame moves to 146, 146.
    return {146, 146, frame.width, frame.height};
}
