// TagLib's share of a tag edit: version 2.4 tags, tags with compressed or
// encrypted frames, and texts id3lib would garble (it writes UTF-16 with a
// byte order mark that contradicts its bytes). TagLib keeps every frame it
// does not touch, and renders the version it is asked for.

#include <commentsframe.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <unsynchronizedlyricsframe.h>
#include <urllinkframe.h>

#include <iterator>
#include <memory>
#include <vector>

#include "foundation/errors.h"
#include "library/tags_text.h"
#include "library/tags_write.h"

namespace {

using TagLib::ByteVector;
using TagLib::String;
namespace Id3 = TagLib::ID3v2;

String FromUtf8(const std::string& text) { return String(text, String::UTF8); }

// ISO-8859-1 when every character fits, else the Unicode encoding of the version.
String::Type EncodingFor(const std::string& utf8, int32_t major) {
    std::string latin1;
    if (Utf8ToLatin1(utf8, latin1)) return String::Latin1;
    return major == 4 ? String::UTF8 : String::UTF16;
}

Id3::Frame* First(Id3::Tag* tag, const char* id) {
    const Id3::FrameList& frames = tag->frameListMap()[id];
    return frames.isEmpty() ? nullptr : frames.front();
}

// The frame the year is read from (TagLib reads a version 2.3 TYER frame as
// TDRC and renders it back as TYER).
Id3::Frame* FirstYear(Id3::Tag* tag) {
    for (const char* id : {"TYER", "TDRC", "TDRL"})
        if (Id3::Frame* year = First(tag, id)) return year;
    return nullptr;
}

template <class T>
T* Adopt(Id3::Tag* tag, std::unique_ptr<T> frame) {
    T* raw = frame.release();
    tag->addFrame(raw);  // the tag owns it now
    return raw;
}

void SetText(Id3::Tag* tag, ETagSlot slot, const std::string& text, int32_t major) {
    const String::Type encoding = EncodingFor(text, major);
    const std::string id = SlotFrameId(slot, 4);
    Id3::Frame* frame = slot == kSlotYear ? FirstYear(tag) : First(tag, id.c_str());
    if (slot == kSlotComment) {
        auto* comment = dynamic_cast<Id3::CommentsFrame*>(frame);
        if (comment == nullptr) {
            comment = Adopt(tag, std::make_unique<Id3::CommentsFrame>(encoding));
            comment->setLanguage("eng");
        }
        comment->setTextEncoding(encoding);
        comment->setText(FromUtf8(text));
    } else if (slot == kSlotUrl) {
        auto* url = dynamic_cast<Id3::UserUrlLinkFrame*>(frame);
        if (url == nullptr) url = Adopt(tag, std::make_unique<Id3::UserUrlLinkFrame>(String::Latin1));
        url->setUrl(FromUtf8(text));
    } else {
        auto* textFrame = dynamic_cast<Id3::TextIdentificationFrame*>(frame);
        if (textFrame == nullptr)
            textFrame = Adopt(tag, std::make_unique<Id3::TextIdentificationFrame>(ByteVector(id.c_str()), encoding));
        textFrame->setTextEncoding(encoding);
        textFrame->setText(FromUtf8(text));
    }
}

bool IsMarker(const Id3::Frame* frame) {
    const auto* user = dynamic_cast<const Id3::UserTextIdentificationFrame*>(frame);
    if (user == nullptr) return false;
    const TagLib::StringList fields = user->fieldList();  // description, then the values
    return fields.size() > 1 && fields[1] == String(kMarkerText);
}

// The marker goes in front of other programs' TXXX frames, never over them,
// and removing it takes marker frames only.
void PlaceMarker(Id3::Tag* tag, EMarker marker) {
    const Id3::FrameList userTexts = tag->frameListMap()["TXXX"];
    if (marker == EMarker::Remove) {
        for (Id3::Frame* frame : userTexts)
            if (IsMarker(frame)) tag->removeFrame(frame);
        return;
    }
    if (!userTexts.isEmpty() && IsMarker(userTexts.front())) return;
    std::vector<std::unique_ptr<Id3::Frame>> others;
    for (Id3::Frame* frame : userTexts) {
        tag->removeFrame(frame, false);
        others.emplace_back(frame);
    }
    auto fresh = std::make_unique<Id3::UserTextIdentificationFrame>(String::Latin1);
    fresh->setDescription(String());
    fresh->setText(String(kMarkerText));
    Adopt(tag, std::move(fresh));
    for (auto& frame : others) Adopt(tag, std::move(frame));
}

void SetLyrics(Id3::Tag* tag, const std::string& text, int32_t major) {
    auto* lyrics = dynamic_cast<Id3::UnsynchronizedLyricsFrame*>(First(tag, "USLT"));
    if (text.empty()) {
        if (lyrics != nullptr) tag->removeFrame(lyrics);
        return;
    }
    const String::Type encoding = EncodingFor(text, major);
    if (lyrics == nullptr) {
        lyrics = Adopt(tag, std::make_unique<Id3::UnsynchronizedLyricsFrame>(encoding));
        lyrics->setLanguage("eng");
    }
    lyrics->setTextEncoding(encoding);
    lyrics->setText(FromUtf8(text));
}

}  // namespace

void ApplyWithTagLib(const std::string& path, const CTagEdit& edit, int32_t major) {
    try {
        TagLib::MPEG::File file(path.c_str(), false);
        if (!file.isValid()) throw CError{eInvalidData};
        Id3::Tag* tag = file.ID3v2Tag(true);
        for (int slot = 0; slot < kSlotMarker; ++slot)
            if (edit.change[slot]) SetText(tag, ETagSlot(slot), edit.text[slot], major);
        if (edit.marker) PlaceMarker(tag, *edit.marker);
        if (edit.lyrics) SetLyrics(tag, *edit.lyrics, major);
        // The ID3v2 tag alone: the ID3v1 tag and anything else stay as they are.
        if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone,
                       major == 4 ? Id3::v4 : Id3::v3, TagLib::File::DoNotDuplicate))
            throw CError{eUnspecified};
    } catch (const CError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw CError{eOutOfMemory};
    } catch (...) {
        throw CError{eUnspecified};
    }
}

int32_t DeleteFrameWithTagLib(const std::string& path, const CId3v2Tag& own, size_t index) {
    try {
        TagLib::MPEG::File file(path.c_str(), false);
        Id3::Tag* tag = file.isValid() ? file.ID3v2Tag(false) : nullptr;
        if (tag == nullptr) return eInvalidData;
        // TagLib's frames must be the file's, one for one (it drops frames it
        // cannot parse and renames some of version 2.3).
        const Id3::FrameList& frames = tag->frameList();
        if (frames.size() != own.frames.size()) return eInvalidData;
        size_t i = 0;
        for (auto it = frames.begin(); it != frames.end(); ++it, ++i)
            if ((*it)->frameID() != ByteVector(own.frames[i].id.c_str())) return eInvalidData;
        auto chosen = frames.begin();
        std::advance(chosen, static_cast<long>(index));
        tag->removeFrame(*chosen);
        if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, own.major == 4 ? Id3::v4 : Id3::v3,
                       TagLib::File::DoNotDuplicate))
            return eUnspecified;
        return 0;
    } catch (const std::bad_alloc&) {
        return eOutOfMemory;
    } catch (...) {
        return eUnspecified;
    }
}
