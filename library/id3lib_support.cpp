#include "library/id3lib_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "foundation/errors.h"
#include "library/id3v2_layout.h"
#include "library/tags_text.h"
#include "library/tags_write.h"

namespace {

constexpr size_t kId3v1Length = 128;

}  // namespace

CTagPtr NewTag() {
    CTagPtr tag(ID3Tag_New());
    if (!tag) throw CError{eOutOfMemory};
    return tag;
}

CIteratorPtr NewIterator(ID3Tag* tag) {
    CIteratorPtr iterator(ID3Tag_CreateIterator(tag));
    if (!iterator) throw CError{eOutOfMemory};
    return iterator;
}

void ReadField(ID3Frame* frame, ID3_FieldID fieldId, char* out, size_t limit) {
    std::memset(out, 0, limit + 1);
    if (frame == nullptr) return;
    ID3Field* field = ID3Frame_GetField(frame, fieldId);
    if (field == nullptr || ID3Field_GetEncoding(field) != ID3TE_ISO8859_1) return;
    const size_t length = ID3Field_GetASCII(field, out, limit);
    out[std::min(length, limit)] = '\0';
}

int32_t CheckParsable(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return TranslateErrno(errno);
    if (!S_ISREG(status.st_mode)) return eParamErr;
    CStreamPtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return TranslateErrno(errno);
    // The library parses every tag that follows the one before it: each is read.
    const auto fileSize = static_cast<size_t>(status.st_size);
    std::vector<uint8_t> tags;
    for (;;) {
        const size_t at = tags.size();
        uint8_t header[kId3v2HeaderLength];
        const size_t got = std::fread(header, 1, sizeof header, file.get());
        const size_t declared = Id3v2TagLength(header, got);
        if (declared == 0) break;
        // A declared length past the end of the file is not allocated.
        const size_t left = fileSize > at ? fileSize - at : 0;
        const size_t wanted = std::max(got, std::min(declared, left));
        tags.resize(at + wanted);
        std::memcpy(tags.data() + at, header, got);
        tags.resize(at + got + std::fread(tags.data() + at + got, 1, wanted - got, file.get()));
        if (tags.size() < at + declared) break;  // the file ends inside the tag
    }
    if (tags.empty()) return 0;
    return ScanId3v2(tags.data(), tags.size()).Id3libUnsafe() ? eInvalidData : 0;
}

int32_t LoadForRewrite(const std::string& path, CFileBlock& original) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return TranslateErrno(errno);
    if (!S_ISREG(status.st_mode)) return eParamErr;
    // Without the owner's write permission the file is locked, even for root.
    if ((status.st_mode & S_IWUSR) == 0) return eFileReadOnly;
    if (access(path.c_str(), W_OK) != 0) return TranslateErrno(errno);

    original = ReadWholeFile(path.c_str());
    return 0;
}

int32_t CheckId3libRewrite(const CFileBlock& original) {
    const CId3v2Layout layout =
        ScanId3v2(reinterpret_cast<const uint8_t*>(original.data.get()), original.length);
    // The library parses no frame of a version 4 tag and would replace them
    // all with its own few.
    if (layout.Id3libUnsafe() || (layout.major == 4 && layout.hasContent)) return eInvalidData;
    return 0;
}

bool AudioPreserved(const CFileBlock& before, size_t prependedBefore, const CFileBlock& after,
                    size_t prependedAfter) {
    size_t endBefore = before.length;
    if (endBefore >= kId3v1Length && std::memcmp(before.data.get() + endBefore - kId3v1Length, "TAG", 3) == 0)
        endBefore -= kId3v1Length;
    if (after.length < prependedAfter + kId3v1Length ||
        std::memcmp(after.data.get() + after.length - kId3v1Length, "TAG", 3) != 0)
        return false;
    const size_t endAfter = after.length - kId3v1Length;
    const size_t lengthBefore = endBefore > prependedBefore ? endBefore - prependedBefore : 0;
    const size_t lengthAfter = endAfter - prependedAfter;
    return lengthBefore == lengthAfter &&
           std::memcmp(before.data.get() + prependedBefore, after.data.get() + prependedAfter,
                       lengthAfter) == 0;
}

CWorkFolder::CWorkFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/melodex-tags-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ThrowErrno(0);
    path_ = pattern;
}

CWorkFolder::~CWorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WritePlainFile(const std::string& path, const CFileBlock& block) {
    CStreamPtr stream(OpenFile(path.c_str(), "wb"));
    WriteAll(stream.get(), block.data.get(), block.length);
    CloseStream(stream.release());
}

int32_t CurrentExceptionCode() noexcept {
    try {
        throw;
    } catch (const CError& error) {
        return error.code != 0 ? error.code : eUnspecified;
    } catch (const std::bad_alloc&) {
        return eOutOfMemory;
    } catch (...) {
        return eUnspecified;
    }
}

// --- the library's share of a tag edit ------------------------------------

namespace {

struct CSlotFrame {
    ID3_FrameID id;
    ID3_FieldID field;
};

constexpr CSlotFrame kSlotFrames[kSlotCount] = {
    {ID3FID_TITLE, ID3FN_TEXT},       {ID3FID_ALBUM, ID3FN_TEXT},
    {ID3FID_LEADARTIST, ID3FN_TEXT},  {ID3FID_YEAR, ID3FN_TEXT},
    {ID3FID_CONTENTTYPE, ID3FN_TEXT}, {ID3FID_COMMENT, ID3FN_TEXT},
    {ID3FID_COPYRIGHT, ID3FN_TEXT},   {ID3FID_WWWUSER, ID3FN_URL},
    {ID3FID_PARTINSET, ID3FN_TEXT},   {ID3FID_TRACKNUM, ID3FN_TEXT},
    {ID3FID_USERTEXT, ID3FN_TEXT},
};

// The frames of an identifier in tag order (the library's own search goes on
// from where the previous one stopped).
std::vector<ID3Frame*> FramesWithId(ID3Tag* tag, ID3_FrameID id) {
    std::vector<ID3Frame*> frames;
    const CIteratorPtr iterator = NewIterator(tag);
    while (ID3Frame* frame = ID3TagIterator_GetNext(iterator.get()))
        if (ID3Frame_GetID(frame) == id) frames.push_back(frame);
    return frames;
}

void Attach(ID3Tag* tag, CFramePtr frame) {
    if (!ID3Tag_AttachFrame(tag, frame.get())) throw CError{eUnspecified};
    frame.release();  // the tag owns it now
}

CFramePtr NewFrame(ID3_FrameID id) {
    CFramePtr frame(ID3Frame_NewID(id));
    if (!frame) throw CError{eOutOfMemory};
    return frame;
}

// Sets the field of the first frame of the identifier, creating the frame when
// the tag has none; the text is UTF-8 that fits ISO-8859-1.
void SetFirst(ID3Tag* tag, ID3_FrameID id, ID3_FieldID fieldId, const std::string& utf8) {
    std::string latin1;
    if (!Utf8ToLatin1(utf8, latin1)) throw CError{eParamErr};
    const std::vector<ID3Frame*> frames = FramesWithId(tag, id);
    ID3Frame* frame = frames.empty() ? nullptr : frames.front();
    if (frame == nullptr) {
        CFramePtr fresh = NewFrame(id);
        frame = fresh.get();
        Attach(tag, std::move(fresh));
    }
    ID3Field* field = ID3Frame_GetField(frame, fieldId);
    if (field == nullptr) throw CError{eInvalidData};
    if (ID3Field_GetEncoding(field) > ID3TE_ISO8859_1) {
        // A Unicode text frame whose new text fits: the library must store it
        // as single-byte text too, or it renders it as (its broken) UTF-16.
        ID3Field_SetEncoding(field, ID3TE_ISO8859_1);
        if (ID3Field* encoding = ID3Frame_GetField(frame, ID3FN_TEXTENC)) ID3Field_SetINT(encoding, ID3TE_ISO8859_1);
    }
    ID3Field_SetASCII(field, latin1.c_str());
}

bool IsMarker(ID3Frame* frame) {
    char text[kMarkerLength + 2];
    ReadField(frame, ID3FN_TEXT, text, kMarkerLength + 1);
    return std::strcmp(text, kMarkerText) == 0;
}

// Only the first TXXX frame is read as the marker, but other TXXX frames
// belong to other programs (replay gain, catalogue IDs): the marker is put in
// front of them rather than written over the first one, and removing it takes
// marker frames only.
void PlaceMarker(ID3Tag* tag, EMarker marker) {
    const std::vector<ID3Frame*> userTexts = FramesWithId(tag, ID3FID_USERTEXT);
    if (marker == EMarker::Remove) {
        for (ID3Frame* frame : userTexts)
            if (IsMarker(frame)) CFramePtr gone(ID3Tag_RemoveFrame(tag, frame));
        return;
    }
    if (!userTexts.empty() && IsMarker(userTexts.front())) return;
    std::vector<CFramePtr> others;
    for (ID3Frame* frame : userTexts) others.emplace_back(ID3Tag_RemoveFrame(tag, frame));
    CFramePtr fresh = NewFrame(ID3FID_USERTEXT);
    ID3Field* text = ID3Frame_GetField(fresh.get(), ID3FN_TEXT);
    if (text == nullptr) throw CError{eUnspecified};
    ID3Field_SetASCII(text, kMarkerText);
    Attach(tag, std::move(fresh));
    for (CFramePtr& frame : others)
        if (frame) Attach(tag, std::move(frame));
}

void SetLyrics(ID3Tag* tag, const std::string& text) {
    const std::vector<ID3Frame*> frames = FramesWithId(tag, ID3FID_UNSYNCEDLYRICS);
    if (text.empty()) {
        if (!frames.empty()) CFramePtr gone(ID3Tag_RemoveFrame(tag, frames.front()));
        return;
    }
    SetFirst(tag, ID3FID_UNSYNCEDLYRICS, ID3FN_TEXT, text);
}

}  // namespace

void ApplyWithId3lib(const std::string& path, const CTagEdit& edit) {
    CTagPtr tag = NewTag();
    ID3Tag_LinkWithFlags(tag.get(), path.c_str(), ID3TT_ID3V2);
    for (int slot = 0; slot < kSlotMarker; ++slot)
        if (edit.change[slot]) SetFirst(tag.get(), kSlotFrames[slot].id, kSlotFrames[slot].field, edit.text[slot]);
    if (edit.marker) PlaceMarker(tag.get(), *edit.marker);
    if (edit.lyrics) SetLyrics(tag.get(), *edit.lyrics);
    if (ID3Tag_UpdateByTagType(tag.get(), ID3TT_ID3V2) != ID3E_NoError) throw CError{eUnspecified};
}
