#include "library/tag_frames.h"

#include <id3.h>
#include <id3/field.h>
#include <id3/tag.h>
#include <id3/writers.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "foundation/errors.h"
#include "foundation/files.h"
#include "library/id3lib_support.h"
#include "library/id3v2_layout.h"
#include "library/tags_read.h"
#include "library/tags_text.h"
#include "library/tags_write.h"

namespace {

// The plain function interface holds frames as the library's C++ frame
// objects; its frame-info functions are declared but missing from the
// library, so names and descriptions come from the C++ interface.
const ID3_Frame* AsFrame(const ID3Frame* frame) { return reinterpret_cast<const ID3_Frame*>(frame); }

std::string FrameId(const ID3Frame* frame) {
    const ID3_Frame* cpp = AsFrame(frame);
    const ID3_FrameID id = cpp->GetID();
    // Known frames of a version 2.2 tag carry three-character names in the
    // file; they are shown, and written back, under the four-character ones.
    if (id != ID3FID_NOFRAME) {
        ID3_FrameInfo info;
        const char* name = info.LongName(id);
        if (name != nullptr && *name != '\0') return name;
    }
    const char* own = cpp->GetTextID();
    return own != nullptr ? own : "";
}

std::string CutValue(std::string value) {
    value.resize(Utf8CutLength(value, kFrameValueLimit));
    return value;
}

// The identifier of the frame as the file stores it: three characters in a
// version 2.2 tag.
std::string StoredId(const ID3Frame* frame, int32_t major) {
    const ID3_Frame* cpp = AsFrame(frame);
    const ID3_FrameID id = cpp->GetID();
    if (id != ID3FID_NOFRAME) {
        ID3_FrameInfo info;
        const char* name = major == 2 ? info.ShortName(id) : info.LongName(id);
        if (name != nullptr && *name != '\0') return name;
    }
    const char* own = cpp->GetTextID();
    return own != nullptr ? own : "";
}

// A row of the library's list. Its value comes from the file's own frame when
// the row is that frame (the library garbles UTF-16 text); the rows the ID3v1
// tag adds hold its ISO-8859-1 text.
CTagFrame Describe(ID3Frame* frame, const CId3v2Tag& own, size_t index) {
    CTagFrame row;
    row.id = FrameId(frame);
    const char* description = AsFrame(frame)->GetDescription();
    if (description != nullptr) row.description = description;
    if (index < own.frames.size() && own.frames[index].id == StoredId(frame, own.major)) {
        row.value = CutValue(FrameValue(own.frames[index]));
        return row;
    }
    char text[kFrameValueLimit + 1];
    ReadField(frame, ID3FN_URL, text, kFrameValueLimit);
    if (text[0] == '\0') ReadField(frame, ID3FN_TEXT, text, kFrameValueLimit);
    row.value = CutValue(DecodeId3Text(kId3Latin1, text));
    return row;
}

std::vector<ID3Frame*> FramesInOrder(ID3Tag* tag) {
    std::vector<ID3Frame*> frames;
    const CIteratorPtr iterator = NewIterator(tag);
    while (ID3Frame* frame = ID3TagIterator_GetNext(iterator.get())) frames.push_back(frame);
    return frames;
}

std::vector<CTagFrame> DescribeAll(ID3Tag* tag, const CId3v2Tag& own) {
    std::vector<CTagFrame> rows;
    const std::vector<ID3Frame*> frames = FramesInOrder(tag);
    for (size_t i = 0; i < frames.size(); ++i) rows.push_back(Describe(frames[i], own, i));
    return rows;
}

CId3v2Tag OwnTag(const CFileBlock& file) {
    return ParseId3v2(reinterpret_cast<const uint8_t*>(file.data.get()), file.length);
}

// The frames that came with version 2.4, which id3lib's table (2.3) lacks,
// described as the version 2.4 frame list does.
const char* Version4Description(const std::string& id) {
    static const struct {
        const char* id;
        const char* description;
    } kFrames[] = {
        {"ASPI", "Audio seek point index"},    {"EQU2", "Equalisation (2)"},
        {"RVA2", "Relative volume adjustment (2)"}, {"SEEK", "Seek frame"},
        {"SIGN", "Signature frame"},           {"TDEN", "Encoding time"},
        {"TDOR", "Original release time"},     {"TDRC", "Recording time"},
        {"TDRL", "Release time"},              {"TDTG", "Tagging time"},
        {"TIPL", "Involved people list"},      {"TMCL", "Musician credits list"},
        {"TMOO", "Mood"},                      {"TPRO", "Produced notice"},
        {"TSOA", "Album sort order"},          {"TSOP", "Performer sort order"},
        {"TSOT", "Title sort order"},          {"TSST", "Set subtitle"},
    };
    for (const auto& frame : kFrames)
        if (id == frame.id) return frame.description;
    return "";
}

// The description of a four-character identifier, from the library's table.
std::string DescriptionOf(const std::string& id) {
    ID3_FrameInfo info;
    for (int n = ID3FID_NOFRAME + 1; n < ID3FID_LASTFRAMEID; ++n) {
        const char* name = info.LongName(ID3_FrameID(n));
        if (name != nullptr && id == name) {
            const char* description = info.Description(ID3_FrameID(n));
            return description != nullptr ? description : "";
        }
    }
    return Version4Description(id);
}

// Files TagLib serves (see WriteTags) list the frames of their ID3v2 tag.
bool TagLibServes(const uint8_t* data, size_t size, const CId3v2Tag& own) {
    if (own.major == 4) return true;
    const CId3v2Layout layout = ScanId3v2(data, size);
    return layout.Id3libUnsafe() ||
           std::any_of(own.frames.begin(), own.frames.end(), [](const CId3v2Frame& f) { return !f.readable; });
}

std::vector<CTagFrame> DescribeOwn(const CId3v2Tag& own) {
    std::vector<CTagFrame> rows;
    for (const CId3v2Frame& frame : own.frames)
        rows.push_back({frame.id, DescriptionOf(frame.id), CutValue(FrameValue(frame))});
    return rows;
}

std::string RenderFrame(const ID3Frame* frame) {
    std::ostringstream bytes;
    ID3_OStreamWriter writer(bytes);
    AsFrame(frame)->Render(writer);
    return bytes.str();
}

// The merged view comes from parsing the appended tags into the ID3v2 frames:
// an ID3v1 comment overwrites the text and language of a COMM frame described
// "ID3v1 Comment", and matching the descriptions can garble UTF-16 ones.
// Written back, such a frame would replace what the file holds, so the ID3v2
// frames must render the same with and without the appended tags.
bool MergeKeepsOwnFrames(const std::string& path, ID3Tag* merged) {
    CTagPtr own = NewTag();
    ID3Tag_LinkWithFlags(own.get(), path.c_str(), ID3TT_ID3V2);
    const std::vector<ID3Frame*> ownFrames = FramesInOrder(own.get());
    const std::vector<ID3Frame*> mergedFrames = FramesInOrder(merged);
    if (mergedFrames.size() < ownFrames.size()) return false;
    for (size_t i = 0; i < ownFrames.size(); ++i)
        if (RenderFrame(ownFrames[i]) != RenderFrame(mergedFrames[i])) return false;
    return true;
}

// A frame of a tag TagLib serves: TagLib removes it from a private copy,
// which replaces the file once its ID3v2 tag holds exactly the other frames,
// in the same version, over the same bytes behind it (the ID3v1 tag stays).
int32_t DeleteOwnFrame(const std::string& path, const CFileBlock& original, const CId3v2Tag& own, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= own.frames.size()) return eParamErr;
    CWorkFolder folder;
    const std::string work = folder.File("work.mp3");
    WritePlainFile(work, original);
    if (const int32_t refused = DeleteFrameWithTagLib(work, own, static_cast<size_t>(index))) return refused;

    const CFileBlock updated = ReadWholeFile(work.c_str());
    const CId3v2Tag after = OwnTag(updated);
    std::vector<CTagFrame> expected = DescribeOwn(own);
    expected.erase(expected.begin() + index);
    const size_t restBefore = original.length - std::min(own.tagLength, original.length);
    const size_t startAfter = std::min(after.tagLength, updated.length);
    const bool verified = (after.major == own.major || (expected.empty() && after.tagLength == 0)) &&
                          DescribeOwn(after) == expected && updated.length - startAfter == restBefore &&
                          std::memcmp(original.data.get() + (original.length - restBefore),
                                      updated.data.get() + startAfter, restBefore) == 0;
    if (!verified) return eUnspecified;
    WriteWholeFile(path.c_str(), updated.data.get(), updated.length, EFileMode::Shared, &original.stamp);
    return 0;
}

int32_t DeleteOrThrow(const std::string& path, int32_t index) {
    CFileBlock original;
    if (const int32_t refused = LoadForRewrite(path, original)) return refused;
    const CId3v2Tag own = OwnTag(original);
    if (TagLibServes(reinterpret_cast<const uint8_t*>(original.data.get()), original.length, own))
        return DeleteOwnFrame(path, original, own, index);
    if (const int32_t refused = CheckId3libRewrite(original)) return refused;

    // The library rewrites a private copy, which replaces the file only once
    // it reads back as the remaining frames over the same audio.
    CWorkFolder folder;
    const std::string work = folder.File("work.mp3");
    WritePlainFile(work, original);

    CTagPtr tag = NewTag();
    const size_t prependedBefore = ID3Tag_LinkWithFlags(tag.get(), work.c_str(), ID3TT_ALL);
    const std::vector<ID3Frame*> frames = FramesInOrder(tag.get());
    if (index < 0 || static_cast<size_t>(index) >= frames.size()) return eParamErr;
    if (!MergeKeepsOwnFrames(work, tag.get())) return eInvalidData;
    std::vector<CTagFrame> expected = DescribeAll(tag.get(), own);
    expected.erase(expected.begin() + index);

    // Removed rather than cleared: a cleared frame stays in the tag, and
    // whether it is still rendered would be up to the library.
    const CFramePtr gone(ID3Tag_RemoveFrame(tag.get(), frames[static_cast<size_t>(index)]));
    if (!gone) return eUnspecified;
    if (ID3Tag_UpdateByTagType(tag.get(), ID3TT_ALL) != ID3E_NoError) return eUnspecified;
    tag.reset();

    const CFileBlock updated = ReadWholeFile(work.c_str());
    CTagPtr check = NewTag();
    const size_t prependedAfter = ID3Tag_LinkWithFlags(check.get(), work.c_str(), ID3TT_ID3V2);
    const CId3v2Layout written =
        ScanId3v2(reinterpret_cast<const uint8_t*>(updated.data.get()), updated.length);
    // The library writes every remaining frame, also those that came from
    // the ID3v1 tag, into the new ID3v2 tag, so that tag alone must hold
    // exactly them (with none left it drops the ID3v2 tag). The merged view
    // is not compared: the new ID3v1 tag, rendered from the frames, may
    // supply a comment frame of its own, which is the library's rendering.
    const bool verified = written.clean && (written.present || expected.empty()) &&
                          DescribeAll(check.get(), OwnTag(updated)) == expected &&
                          AudioPreserved(original, prependedBefore, updated, prependedAfter);
    if (!verified) return eUnspecified;

    WriteWholeFile(path.c_str(), updated.data.get(), updated.length, EFileMode::Shared, &original.stamp);
    return 0;
}

}  // namespace

int32_t ListTagFrames(const std::string& path, std::vector<CTagFrame>& frames) {
    frames.clear();
    try {
        CTagRegions regions;
        if (const int32_t failed = ReadTagRegions(path, regions)) return failed;
        const CId3v2Tag own = ParseId3v2(regions.head.data(), regions.head.size());
        if (TagLibServes(regions.head.data(), regions.head.size(), own)) {
            frames = DescribeOwn(own);
            return 0;
        }
        if (const int32_t refused = CheckParsable(path)) {
            if (refused != eInvalidData) return refused;
            // A tag behind the first that the library would mishandle: the
            // first tag's frames are listed from the tag itself.
            frames = DescribeOwn(own);
            return 0;
        }
        CTagPtr tag = NewTag();
        ID3Tag_LinkWithFlags(tag.get(), path.c_str(), ID3TT_ALL);
        frames = DescribeAll(tag.get(), own);
        return 0;
    } catch (...) {
        frames.clear();
        return CurrentExceptionCode();
    }
}

int32_t DeleteTagFrame(const std::string& path, int32_t index) {
    try {
        return DeleteOrThrow(path, index);
    } catch (...) {
        return CurrentExceptionCode();
    }
}
